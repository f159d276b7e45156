// The packet record: a packet decoded by the test satellite's tables, and its JSON object
// as orbexport writes it one to a line and MQTT publishes it.
#include "tests/support/test_sat.h"
#include "record/packet_record.h"
#include "sat/sat_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "monitor/core/config.h"
#include "monitor/core/settings.h"
#include "tools/frames.h"

namespace {

const std::string FIXTURES = std::string(ORB_SOURCE_DIR) + "/tests/fixtures/orbexport/";

class PacketRecord : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        cfg_result r = load_config_files(test_sat(), (FIXTURES + "sample.cfg").c_str(),
                                         (FIXTURES + "sample.lim").c_str());
        ASSERT_EQ(r.status, 0);
    }
    rec_ident id = {rec_satellite_name(test_sat().satnum), "sample"};
    // 2561 on channel 0 (high), 60 on 1 (ok), 200 on 2 (ok), status words 64 and 65.
    std::vector<uint8_t> packet = frame_packet(
        1798000000, std::vector<uint16_t>{2561, 60, 200, 0x2040, 0x0801, 0x0800});
    rec_packet p;
    int16_t len() const
    {
        return static_cast<int16_t>(packet.size());
    }
};

// Every defined channel: the object is the first line of the export's golden file.
TEST_F(PacketRecord, ObjectIsTheExportLine)
{
    std::ifstream golden(FIXTURES + "expected.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(golden, line));
    rec_decode_packet(test_sat(), packet.data(), len(), 1798000000, p);
    std::string text;
    rec_packet_json(text, p, id);
    EXPECT_EQ(text, line);
}

// Only the chosen channels are decoded; the bits follow their word; more members last.
TEST_F(PacketRecord, ChosenChannelsAndMoreMembers)
{
    std::array<bool, MAX_NCHANS> only{};
    only[0] = only[65] = true;
    rec_decode_packet(test_sat(), packet.data(), len(), 1798000000, p, &only);
    ASSERT_EQ(p.count, 2);
    std::string text = "x";
    rec_packet_json(text, p, id, "\"station\":\"N0CALL\"");
    EXPECT_EQ(
        text,
        "x{\"time\":\"2026-12-23T04:26:40Z\",\"satellite\":\"Quill-3\",\"config\":\"sample\","
        "\"samples\":[{\"channel\":0,\"name\":\"Battery V\",\"raw\":2561,\"value\":52.72,"
        "\"units\":\"V\",\"limit\":\"high\"},{\"channel\":65,\"name\":\"TX status\",\"raw\":2048,"
        "\"value\":null,\"units\":\"\",\"limit\":\"\"}],\"bits\":[{\"channel\":65,\"bit\":12,"
        "\"name\":\"Watchdog\",\"state\":\"TRIPPED\"}],\"station\":\"N0CALL\"}");
}

// JSON has no infinities and no NaN: those values are null.
TEST(PacketRecordJson, Values)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        double v;
        const char* text;
    } cases[] = {
        {52.72, "52.72"}, {0.1, "0.1"},   {-15, "-15"},           {1e300, "1e+300"},
        {inf, "null"},    {-inf, "null"}, {std::nan(""), "null"},
    };
    for (const auto& c : cases) {
        std::string text;
        rec_json_value(text, c.v);
        EXPECT_EQ(text, c.text) << c.v;
    }
}

}  // namespace
