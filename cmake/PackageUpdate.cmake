# Builds the update package: a gzip tar with the bundle's contents at its root (./bin/quindo,
# ./share/…, the marker ./.quindo-bundle), owned by root in the archive so that no build
# machine's user names travel with it.
# usage: cmake -DBUILD_DIR=<build> -DOUTPUT=<file.tar.gz> -P PackageUpdate.cmake
if(NOT BUILD_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "PackageUpdate.cmake needs -DBUILD_DIR=<build> and -DOUTPUT=<file.tar.gz>")
endif()
set(stage "${OUTPUT}.stage")
file(REMOVE_RECURSE "${stage}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${stage}" --strip
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE "${stage}")
  message(FATAL_ERROR "installing the bundle into ${stage} failed")
endif()
file(TOUCH "${stage}/.quindo-bundle")
execute_process(COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner -czf "${OUTPUT}.part"
                        -C "${stage}" .
                RESULT_VARIABLE rc)
file(REMOVE_RECURSE "${stage}")
if(NOT rc EQUAL 0)
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "writing ${OUTPUT} failed")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
