// Test-only reset of the zone offset that TimeZoneHours keeps for the run.
#ifndef TOLVARN_QWK_DOWNLOAD_TEST_HELPER_H_
#define TOLVARN_QWK_DOWNLOAD_TEST_HELPER_H_

#include "qwk/download.h"

void ForgetTimeZone();

#endif  // TOLVARN_QWK_DOWNLOAD_TEST_HELPER_H_
