# Installs the build at BUILD_DIR into a fresh prefix below WORK_DIR, then configures, builds and
# runs the consumer project in SOURCE_DIR against that prefix alone. Run with cmake -P:
#   -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DVERSION= -DGENERATOR= -DCXX= [-DFLAGS=]
foreach(required BUILD_DIR SOURCE_DIR WORK_DIR VERSION GENERATOR CXX)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "RunConsumer.cmake needs -D${required}=")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message("${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc})")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# Only the prefix is searched; the build tree stays out of sight.
run("configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
  "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
  -DYQ_EXPECTED_VERSION=${VERSION} -DYQ_PREFIX=${prefix})
run("build" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run("run" ${WORK_DIR}/build/consumer ${WORK_DIR}/consumer.rep)
# A build without CMake sees the same form with the prefix's include/ alone on its path.
run("compile without the package" ${CXX} -std=c++98 -Wall -Wextra -pedantic -Werror -fsyntax-only
  -I${prefix}/include "-DYQ_MODULE=\"unused\"" "-DYQ_VERSION=\"${VERSION}\""
  ${SOURCE_DIR}/Consumer.cpp)
