// Our DirectShow base layer in one include, for the filter's classes.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <control.h>
#include <amvideo.h>
#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "ComBase.h"
#include "CritSec.h"
#include "MediaType.h"
#include "BaseFilter.h"
#include "BasePin.h"
#include "BaseInputPin.h"
#include "BaseOutputPin.h"
#include "DynamicOutputPin.h"
#include "Enumerators.h"
#include "PosPassThru.h"
#include "PersistStream.h"
#include "BasePropertyPage.h"
