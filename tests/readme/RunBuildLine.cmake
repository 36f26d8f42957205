# cmake -DREADME=README.md -DCOMPILER=<c++ compiler> -DINCLUDE=<include dir> -DOUT=folder -P RunBuildLine.cmake
# Builds the README's C++ program as a user does: with the mingw-w64 build
# line that the program's own comment prints, word for word but for the
# compiler's name (g++ there, this build's cross compiler here), in a folder
# laid out as the README says: the program's file beside include/ with the
# shipped interface files. The program comes out as that line makes it
# (a.exe). Fails, with the compiler's words, when the line does not build it.
file(STRINGS ${README} lines)
set(in_block FALSE)
set(program "")
set(build_line "")
foreach(line IN LISTS lines)
  if(NOT in_block AND line STREQUAL "```cpp")
    set(in_block TRUE)
  elseif(in_block AND line STREQUAL "```")
    break()
  elseif(in_block)
    string(APPEND program "${line}\n")
    if(line MATCHES "^//   mingw-w64: (.*)$")
      set(build_line "${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()
if(build_line STREQUAL "")
  message(FATAL_ERROR "${README}: the C++ program prints no \"mingw-w64:\" build line")
endif()
separate_arguments(words UNIX_COMMAND "${build_line}")
list(GET words 0 compiler_name)
if(NOT compiler_name STREQUAL "g++")
  message(FATAL_ERROR "${README}: the mingw-w64 build line does not start with g++: ${build_line}")
endif()
list(FILTER words INCLUDE REGEX "\\.cpp$")
list(GET words 0 source_name)

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/include)
file(WRITE ${OUT}/${source_name} "${program}")
file(GLOB shipped ${INCLUDE}/*)
file(COPY ${shipped} DESTINATION ${OUT}/include)

separate_arguments(command UNIX_COMMAND "${build_line}")
list(POP_FRONT command)
execute_process(COMMAND ${COMPILER} ${command} WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0 OR NOT EXISTS ${OUT}/a.exe)
  message(FATAL_ERROR "The README's build line does not build its program:\n  ${build_line}\n${said}")
endif()
