#pragma once
// Entry points of the JPEG rows that other rows share.
#include "image/ImbrixLibrary.h"

// Writes one JPEG through the IJG library (row 2's Write): quality from the
// record when its compressed flag is set, else 100; four-channel images
// (sub-format bit 0) are marked with the "IMBRIXARGB" APP13 marker.
sint32 ImbrixJpegWriteIJG(ImbrixHandle* handle, ImbrixImageRecord* record, const void* pixels, sint32 rowStride);

// True when the run-time Intel JPEG Library could be loaded (never here).
bool ImbrixIntelJpegAvailable();
