# Run at install time: installs the systemd unit and the environment file of examples/
# with the programs' and examples' paths of the prefix installed to (the files in
# examples/ name /usr, the package's prefix).
# Each install writes its own copies and removes them after: installs into other places
# (a package being made while a staged install runs) may run at the same time.
string(MD5 orb_install_key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(orb_for_prefix "${ORB_PACKAGING_BIN}/for_prefix/${orb_install_key}")
foreach(name orb5mon.service orb5mon.default orbhub.service orbhub.default)
  file(READ "${ORB_PACKAGING_SRC}/examples/${name}" text)
  string(REPLACE "/usr/bin/orb5mon" "${CMAKE_INSTALL_PREFIX}/bin/orb5mon" text "${text}")
  string(REPLACE "/usr/bin/orbhub" "${CMAKE_INSTALL_PREFIX}/bin/orbhub" text "${text}")
  string(REPLACE "/usr/share/orbtools/" "${CMAKE_INSTALL_PREFIX}/share/orbtools/" text
         "${text}")
  file(WRITE "${orb_for_prefix}/${name}" "${text}")
endforeach()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
     FILES "${orb_for_prefix}/orb5mon.service" "${orb_for_prefix}/orbhub.service")
file(INSTALL DESTINATION "/etc/default" TYPE FILE RENAME orb5mon
     FILES "${orb_for_prefix}/orb5mon.default")
file(INSTALL DESTINATION "/etc/default" TYPE FILE RENAME orbhub
     FILES "${orb_for_prefix}/orbhub.default")
file(REMOVE_RECURSE "${orb_for_prefix}")
