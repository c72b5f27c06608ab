# The Debian package version made from the build's version text (QUORLET_VERSION).
#
# dpkg accepts an upstream version that starts with a digit and holds only letters, digits and
# . + ~ (a - would start a Debian revision), and orders ~ before anything, even the end of the
# text. So a build of an untagged commit, "0.1.0-e6fe28b" or "0.1.0-e6fe28b-dirty", becomes
# "0.1.0~ge6fe28b" or "0.1.0~ge6fe28b.dirty": below the release 0.1.0 it leads up to. A build
# of the release tag itself ("0.1.0-v0.1.0") is "0.1.0", and a build some commits after the tag
# ("0.1.0-v0.1.0-3-g1a2b3c4") is "0.1.0+3.g1a2b3c4": above the release. Any other text keeps
# its characters, - turned into ~ and anything dpkg refuses into a dot, with the project
# version in front when it does not start with a digit.
#
# Kept apart from Packaging.cmake so that tests/install/debian-version.cmake can run it alone.
function(quorlet_debian_version out text project_version)
  string(REGEX REPLACE "\\." "\\\\." _project_re "${project_version}")
  set(_hex "[0-9a-f]+")
  if(text STREQUAL "" OR text STREQUAL project_version)
    set(_version "${project_version}")
  elseif(text MATCHES "^${_project_re}-(${_hex})(-dirty)?$")
    set(_version "${project_version}~g${CMAKE_MATCH_1}")
    if(CMAKE_MATCH_2)
      string(APPEND _version ".dirty")
    endif()
  elseif(text MATCHES "^${_project_re}-v?${_project_re}(-dirty)?$")
    set(_version "${project_version}")
    if(CMAKE_MATCH_1)
      string(APPEND _version "+dirty")
    endif()
  elseif(text MATCHES "^${_project_re}-v?${_project_re}-([0-9]+)-g(${_hex})(-dirty)?$")
    set(_version "${project_version}+${CMAKE_MATCH_1}.g${CMAKE_MATCH_2}")
    if(CMAKE_MATCH_3)
      string(APPEND _version ".dirty")
    endif()
  else()
    string(REPLACE "-" "~" _version "${text}")
    string(REGEX REPLACE "[^A-Za-z0-9.+~]" "." _version "${_version}")
    if(NOT _version MATCHES "^[0-9]")
      set(_version "${project_version}~${_version}")
    endif()
  endif()
  if(NOT _version MATCHES "^[0-9][A-Za-z0-9.+~]*$")
    message(FATAL_ERROR "no valid Debian version from '${text}' (made '${_version}')")
  endif()
  set(${out} "${_version}" PARENT_SCOPE)
endfunction()
