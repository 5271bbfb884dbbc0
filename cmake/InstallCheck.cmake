# Run by "cmake --install" before anything is written (the build's install script sets
# QM_INSTALL_FILES first: the programs and driver libraries the installation copies). An
# installation from a build that is missing a program, or into a prefix the service units cannot
# name, stops here with nothing written, instead of leaving half an installation behind.

set(qm_missing "")
foreach(file IN LISTS QM_INSTALL_FILES)
  if(NOT EXISTS "${file}")
    list(APPEND qm_missing "${file}")
  endif()
endforeach()
if(qm_missing)
  list(JOIN qm_missing "\n  " qm_missing_text)
  message(FATAL_ERROR "Nothing was installed: the build has not made these files yet:\n"
                      "  ${qm_missing_text}\n"
                      "Build them first: cmake --build <build folder> --target levyguard "
                      "stowclock stowhand net")
endif()

# The units name the programs and folders by the prefix's path, which systemd takes only as an
# absolute path without blanks, quotes, backslashes or "%" (its specifiers).
if(CMAKE_INSTALL_PREFIX MATCHES "[ \t\n\"'\\\\%]")
  message(FATAL_ERROR "Nothing was installed: the prefix \"${CMAKE_INSTALL_PREFIX}\" holds a "
                      "blank, a quote, a backslash or \"%\", which the service units cannot name; "
                      "choose another with --prefix")
endif()
