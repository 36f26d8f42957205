# cmake -DPAGE=help/Filters/VOXAVideoEdgeEnhanceFilter.htm -DOUT=folder -P ExtractHelpSamples.cmake
# Writes the code samples of a help page as files: the <pre> block after
# <h3>C++</h3> as help_sample.cpp, the body of a function
# HelpSample(IGraphBuilder* pGraph) (the sample works on a graph of its
# reader's), its #include lines moved above; the block after
# <h3>VBScript</h3> as help_sample.vbs. The page's HTML escapes are undone,
# so the files hold what a reader copies from the page. Fails when either
# sample is missing.
file(READ ${PAGE} page)

function(pre_after heading result)
  string(FIND "${page}" "<h3>${heading}</h3>" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} has no ${heading} sample")
  endif()
  string(SUBSTRING "${page}" ${at} -1 rest)
  string(FIND "${rest}" "<pre>" open)
  string(FIND "${rest}" "</pre>" close)
  if(open EQUAL -1 OR close LESS open)
    message(FATAL_ERROR "${PAGE}: no <pre> block after <h3>${heading}</h3>")
  endif()
  math(EXPR first "${open} + 5")
  math(EXPR length "${close} - ${first}")
  string(SUBSTRING "${rest}" ${first} ${length} code)
  string(REPLACE "&lt;" "<" code "${code}")
  string(REPLACE "&gt;" ">" code "${code}")
  string(REPLACE "&quot;" "\"" code "${code}")
  string(REPLACE "&amp;" "&" code "${code}")
  set(${result} "${code}\n" PARENT_SCOPE)
endfunction()

pre_after("C++" cpp)
pre_after("VBScript" vbs)

# Lines of the C++ sample: a list must not take its semicolons apart.
string(REPLACE ";" "\\;" cpp "${cpp}")
string(REPLACE "\n" ";" cpp_lines "${cpp}")
set(includes "")
set(body "")
foreach(line IN LISTS cpp_lines)
  if(line MATCHES "^#include")
    string(APPEND includes "${line}\n")
  else()
    string(APPEND body "${line}\n")
  endif()
endforeach()
file(WRITE ${OUT}/help_sample.cpp
     "#include <windows.h>\n${includes}\nvoid HelpSample(IGraphBuilder* pGraph)\n{\n${body}}\n")
file(WRITE ${OUT}/help_sample.vbs "${vbs}")
