# Packs a release: installs the build into a fresh folder, adds the self-updater's marker and writes
# zentrova-<version>-linux-x86_64.tar.xz with the installed layout (bin/, lib/, share/ and the
# marker) at the archive's top. With ZENTROVA_RELEASE_KEY set to a minisign secret key, the archive
# is signed beside it (<archive>.minisig) and the signature's Base64 is written to <archive>.sig.b64,
# the form the release feed carries.
#
# Run as: cmake -DBUILD_DIR=<build> -DVERSION=<x.y.z> -P release_tarball.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "release_tarball.cmake needs -D${var}=...")
  endif()
endforeach()

set(name "zentrova-${VERSION}-linux-x86_64")
set(out_dir "${BUILD_DIR}/release")
set(stage "${out_dir}/${name}")
set(archive "${out_dir}/${name}.tar.xz")

file(REMOVE_RECURSE "${stage}")
file(REMOVE "${archive}" "${archive}.minisig" "${archive}.sig.b64")
file(MAKE_DIRECTORY "${stage}")

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${stage}" --strip
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installing into ${stage} failed (${status})")
endif()
if(NOT EXISTS "${stage}/bin/zentrova")
  message(FATAL_ERROR "the installed layout has no bin/zentrova")
endif()
file(WRITE "${stage}/zentrova-install.json" "{\"owner\":\"self-updater\",\"platform\":\"linux-x86_64\"}\n")

# The entries in name order with fixed owners and times, so two packs of one build are equal.
file(GLOB top RELATIVE "${stage}" "${stage}/*")
list(SORT top)
execute_process(
  COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -cJf "${archive}" ${top}
  WORKING_DIRECTORY "${stage}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${archive}")
  message(FATAL_ERROR "packing ${archive} failed (${status})")
endif()
file(REMOVE_RECURSE "${stage}")

if(DEFINED ENV{ZENTROVA_RELEASE_KEY} AND NOT "$ENV{ZENTROVA_RELEASE_KEY}" STREQUAL "")
  find_program(MINISIGN minisign REQUIRED)
  execute_process(
    COMMAND "${MINISIGN}" -S -s "$ENV{ZENTROVA_RELEASE_KEY}" -m "${archive}" -x "${archive}.minisig"
    INPUT_FILE /dev/null
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "signing ${archive} failed (${status})")
  endif()
  execute_process(COMMAND base64 -w0 "${archive}.minisig" OUTPUT_FILE "${archive}.sig.b64" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "encoding the signature failed (${status})")
  endif()
endif()

file(SIZE "${archive}" size)
message(STATUS "release archive: ${archive} (${size} bytes)")
