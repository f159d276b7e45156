# Run by CPack on the package's staging tree, after the install rules and before the
# .deb is made: what a Debian package has beyond a plain install. The programs lose
# their .comment and .note sections (stripped as dh_strip strips), the manual pages and
# the READMEs are compressed with gzip -9n, and the copyright file and changelog.Debian.gz
# join them in usr/share/doc/orbtools; lintian-overrides goes where lintian reads it.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT IS_DIRECTORY "${root}/usr/bin")
  message(FATAL_ERROR "no staging tree with usr/bin at ${root}")
endif()

# run COMMAND...: fails the package when the command fails.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${status}")
  endif()
endfunction()

file(GLOB programs "${root}/usr/bin/*")
foreach(program ${programs})
  run("${CPACK_ORB_STRIP}" --remove-section=.comment --remove-section=.note "${program}")
endforeach()

set(doc "${root}/usr/share/doc/orbtools")
file(COPY "${CPACK_ORB_PACKAGING_DIR}/copyright" DESTINATION "${doc}")
file(COPY_FILE "${CPACK_ORB_PACKAGING_DIR}/changelog" "${doc}/changelog.Debian")
file(GLOB pages "${root}/usr/share/man/man1/*.1")
foreach(file ${pages} "${doc}/README.md" "${doc}/README.examples.md" "${doc}/changelog.Debian")
  run(gzip -9nf "${file}")
endforeach()
file(MAKE_DIRECTORY "${root}/usr/share/lintian/overrides")
file(COPY_FILE "${CPACK_ORB_PACKAGING_DIR}/lintian-overrides"
     "${root}/usr/share/lintian/overrides/orbtools")
