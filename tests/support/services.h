// Test support: the real services the station's outputs talk to, on loopback: an HTTP
// server that answers every request 200 and keeps what it was sent, and the MQTT broker
// (mosquitto on a free port).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ports.h"

// A loopback HTTP server that answers every request 200 and closes the connection; the
// request line and body of each request it answered, in order, under lock.
struct ok_server {
    struct request {
        std::string line;  // "POST /path HTTP/1.1"
        std::string body;
    };
    loopback_server sock;
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::mutex lock;
    std::vector<request> requests;
    std::thread thread;
    std::vector<request> taken()
    {
        std::lock_guard<std::mutex> g(lock);
        return requests;
    }
    ok_server()
    {
        thread = std::thread([this] {
            while (!stop.load()) {
                if (!wait_readable(sock.listener, 100))
                    continue;
                int c = accept(sock.listener, nullptr, nullptr);
                if (c < 0)
                    continue;
                serve(c);
                close(c);
            }
        });
    }
    ~ok_server()
    {
        stop.store(true);
        thread.join();
    }
    static bool wait_readable(int fd, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
    // Reads the head and the body its Content-Length names, then answers.
    void serve(int c)
    {
        std::string in;
        char buf[4096];
        size_t need = std::string::npos;
        while (need == std::string::npos || in.size() < need) {
            if (!wait_readable(c, 5000))
                return;
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0)
                return;
            in.append(buf, static_cast<size_t>(n));
            size_t end = in.find("\r\n\r\n");
            if (need == std::string::npos && end != std::string::npos) {
                size_t length = 0;
                for (const char* key : {"Content-Length:", "content-length:"})
                    if (size_t at = in.find(key); at != std::string::npos && at < end)
                        length = std::strtoul(in.c_str() + at + std::strlen(key), nullptr, 10);
                need = end + 4 + length;
            }
        }
        const size_t head = in.find("\r\n\r\n");
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (write(c, answer, sizeof answer - 1) == static_cast<ssize_t>(sizeof answer - 1)) {
            std::lock_guard<std::mutex> g(lock);
            requests.push_back({in.substr(0, in.find("\r\n")), in.substr(head + 4)});
            answered++;
        }
    }
};

// The broker, mosquitto on a loopback port; pid 0 when it did not start.
struct broker {
    pid_t pid = 0;
    int port = free_loopback_port();
    broker()
    {
        pid = fork();
        if (pid == 0) {
            std::string p = std::to_string(port);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("mosquitto", "mosquitto", "-p", p.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Listening within ten seconds, else taken as not started.
        for (int i = 0; i < 1000; i++) {
            int fd = connect_loopback(port);
            if (fd >= 0) {
                close(fd);
                return;
            }
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
    }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = 0;
    }
    ~broker()
    {
        stop();
    }
};

