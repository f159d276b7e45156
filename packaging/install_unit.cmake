# Run at install time: installs the systemd unit and the environment file of examples/
# with the programs' and examples' paths of the prefix installed to (the files in
# examples/ name /usr, the package's prefix).
foreach(name orb5mon.service orb5mon.default)
  file(READ "${ORB_PACKAGING_SRC}/examples/${name}" text)
  string(REPLACE "/usr/bin/orb5mon" "${CMAKE_INSTALL_PREFIX}/bin/orb5mon" text "${text}")
  string(REPLACE "/usr/share/orbtools/" "${CMAKE_INSTALL_PREFIX}/share/orbtools/" text
         "${text}")
  file(WRITE "${ORB_PACKAGING_BIN}/for_prefix/${name}" "${text}")
endforeach()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
     FILES "${ORB_PACKAGING_BIN}/for_prefix/orb5mon.service")
file(INSTALL DESTINATION "/etc/default" TYPE FILE RENAME orb5mon
     FILES "${ORB_PACKAGING_BIN}/for_prefix/orb5mon.default")
