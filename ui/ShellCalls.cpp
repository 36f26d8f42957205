#include "ShellCalls.h"

#include <htmlhelp.h>
#include <shellapi.h>

ShellCalls g_ShellCalls = {&HtmlHelpA, &ShellExecuteA};
