# Installing the helpers, and packaging them on Debian.
#
# Component "helpers": the real programs of the platform being built and the
# docs a user of them reads. Component "sim": the sim programs, for host
# developers' CI. Nothing else is installed: no tests, no libraries, no headers.
#
# On Linux the programs go to LIBEXECDIR/dictation-helpers (they are started
# by a host, not by the user), the docs to DOCDIR. On macOS they go to the
# install prefix itself, so that
#   cmake --install build --prefix YourApp.app/Contents/Helpers --component helpers
# puts them where the host app expects them; they are built with their
# install rpath, so installing rewrites nothing and keeps their signatures.

if(APPLE)
  set(helpers_program_dir ".")
  set(helpers_doc_dir "share/doc/dictation-helpers")
else()
  include(GNUInstallDirs)
  set(helpers_program_dir "${CMAKE_INSTALL_LIBEXECDIR}/dictation-helpers")
  set(helpers_doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/dictation-helpers")
endif()

set(helpers_real_programs "")
foreach(program IN ITEMS input-helper speech-helper)
  if(TARGET ${program})
    list(APPEND helpers_real_programs ${program})
    set_target_properties(${program} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  endif()
endforeach()
if(helpers_real_programs)
  # COMPONENT belongs to each kind of artefact it follows: said for both.
  install(TARGETS ${helpers_real_programs}
          RUNTIME DESTINATION "${helpers_program_dir}" COMPONENT helpers
          BUNDLE DESTINATION "${helpers_program_dir}" COMPONENT helpers)
endif()
if(NOT APPLE)
  install(FILES docs/protocol.md docs/linux.md DESTINATION "${helpers_doc_dir}" COMPONENT helpers)
endif()
install(TARGETS input-helper-sim speech-helper-sim RUNTIME DESTINATION "${helpers_program_dir}" COMPONENT sim EXCLUDE_FROM_ALL)
install(FILES docs/sim.md DESTINATION "${helpers_doc_dir}-sim" COMPONENT sim EXCLUDE_FROM_ALL)

# Debian packages: dictation-helpers, and dictation-helpers-sim. The shared
# libraries they need are found by dpkg-shlibdeps from the programs
# themselves; the speech model is data, not a library, so it is named.
if(NOT APPLE)
  set(CPACK_GENERATOR "DEB")
  set(CPACK_PACKAGE_NAME "dictation-helpers")
  set(CPACK_PACKAGE_VENDOR "dictation-helpers")
  set(CPACK_PACKAGE_CONTACT "dictation-helpers maintainers <maintainers@dictation-helpers.invalid>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keyboard and speech helpers for push-to-talk dictation")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL helpers sim)
  set(CPACK_DEBIAN_HELPERS_PACKAGE_NAME "dictation-helpers")
  set(CPACK_DEBIAN_SIM_PACKAGE_NAME "dictation-helpers-sim")
  set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_HELPERS_PACKAGE_DEPENDS "pocketsphinx-en-us")
  set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_COMPONENT_HELPERS_DESCRIPTION
      "input-helper (X11: XInput 2, XTest) and speech-helper (PulseAudio, PocketSphinx), started by a dictation host and spoken to in JSON lines")
  set(CPACK_COMPONENT_SIM_DESCRIPTION "The simulated helpers, driven through file descriptor 3, for testing a dictation host")
  include(CPack)
endif()
