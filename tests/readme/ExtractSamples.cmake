# cmake -DREADME=README.md -DOUT=folder -P ExtractSamples.cmake
# Writes the README's code samples as files: the first fenced block tagged
# cpp (a complete program) as sample.cpp, the one tagged vbscript as
# sample.vbs, and every later cpp block (a fragment that works on the
# program's IBaseFilter* pFilter beside a window hwndOwner) as the body of a
# function of its own in fragments.cpp, its #include lines moved above, so
# that each fragment is compiled with the program. Fails when the program or
# the script is missing, so that a README without them cannot pass for tested.
file(STRINGS ${README} lines)
set(block "")
set(includes "")
set(tag "")
set(fragments "")
set(fragment_count 0)
foreach(line IN LISTS lines)
  if(tag STREQUAL "")
    if(line MATCHES "^```(cpp|vbscript)$")
      set(tag ${CMAKE_MATCH_1})
      set(block "")
      set(includes "")
    endif()
  elseif(line STREQUAL "```")
    if(tag STREQUAL "cpp" AND DEFINED sample_cpp)
      math(EXPR fragment_count "${fragment_count} + 1")
      string(APPEND fragments "${includes}\nvoid ReadmeFragment${fragment_count}(IBaseFilter* pFilter, HWND hwndOwner)\n{\n${block}}\n\n")
    else()
      set(sample_${tag} "${includes}${block}")
    endif()
    set(tag "")
  elseif(tag STREQUAL "cpp" AND DEFINED sample_cpp AND line MATCHES "^#include")
    string(APPEND includes "${line}\n")
  else()
    string(APPEND block "${line}\n")
  endif()
endforeach()
foreach(kind cpp vbscript)
  if(NOT DEFINED sample_${kind})
    message(FATAL_ERROR "${README} has no ${kind} sample")
  endif()
endforeach()
file(WRITE ${OUT}/sample.cpp "${sample_cpp}")
file(WRITE ${OUT}/sample.vbs "${sample_vbscript}")
file(WRITE ${OUT}/fragments.cpp "#include <windows.h>\n#include <dshow.h>\n\n${fragments}")
