# The Debian package version made from the build's version text: a table of version texts and
# the package versions they must give, each checked by dpkg as a valid version, and the order
# dpkg puts snapshots, the release and later builds in.
#   cmake -P tests/install/debian-version.cmake      (ctest: install_debian_version)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/DebianVersion.cmake)

function(expect text want)
  quorlet_debian_version(got "${text}" "0.1.0")
  if(NOT got STREQUAL want)
    message(SEND_ERROR "'${text}' gave '${got}', want '${want}'")
  endif()
  execute_process(COMMAND dpkg --validate-version "${got}" RESULT_VARIABLE status
                  ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "dpkg refuses '${got}' (from '${text}'): ${error}")
  endif()
endfunction()

# A build without git, or with -DQUORLET_VERSION set to the release.
expect("" "0.1.0")
expect("0.1.0" "0.1.0")
# git describe --always --dirty --tags of an untagged commit.
expect("0.1.0-e6fe28b" "0.1.0~ge6fe28b")
expect("0.1.0-e6fe28b-dirty" "0.1.0~ge6fe28b.dirty")
expect("0.1.0-1234567" "0.1.0~g1234567")
# On the release tag, and commits after it.
expect("0.1.0-v0.1.0" "0.1.0")
expect("0.1.0-0.1.0" "0.1.0")
expect("0.1.0-v0.1.0-dirty" "0.1.0+dirty")
expect("0.1.0-v0.1.0-3-g1a2b3c4" "0.1.0+3.g1a2b3c4")
expect("0.1.0-v0.1.0-12-g1a2b3c4-dirty" "0.1.0+12.g1a2b3c4.dirty")
# A tag of another version is just text.
expect("0.1.0-v0.2.0-3-g1a2b3c4" "0.1.0~v0.2.0~3~g1a2b3c4")
# Texts given with -DQUORLET_VERSION.
expect("1.2.3-rc1" "1.2.3~rc1")
expect("1.2.3" "1.2.3")
expect("2.0:build_7" "2.0.build.7")
expect("dev" "0.1.0~dev")
expect("my build" "0.1.0~my.build")
expect("-x" "0.1.0~~x")

# Snapshots sort below the release they lead up to, later builds above it.
foreach(pair "0.1.0~ge6fe28b;0.1.0" "0.1.0~ge6fe28b.dirty;0.1.0" "0.1.0;0.1.0+3.g1a2b3c4"
             "0.1.0+3.g1a2b3c4;0.1.0+12.g1a2b3c4" "0.1.0~ge6fe28b;0.1.0~ge6fe28b.dirty")
  list(GET pair 0 low)
  list(GET pair 1 high)
  execute_process(COMMAND dpkg --compare-versions "${low}" lt "${high}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "dpkg does not order '${low}' below '${high}'")
  endif()
endforeach()
