/*
 * Builds the banner request, either empty or from a library record.
 */
#include "source/Requests/TWRequestResponseLoginWelcomeBanner.h"

#include <string.h>

#include "source/Bridge/TWKCSoapRecords.h"

TWRequestResponseLoginWelcomeBanner::TWRequestResponseLoginWelcomeBanner()
    : TWRequestResponse(TW_REQUEST_TYPE_LOGIN_WELCOME_BANNER) {}

// Each length stops at the first zero byte or at the array's end, so a text that fills its array
// needs no terminator. The expiry date and history stay empty.
TWRequestResponseLoginWelcomeBanner::TWRequestResponseLoginWelcomeBanner(const TWKCSoapLoginBanner_ &record)
    : TWRequestResponse(TW_REQUEST_TYPE_LOGIN_WELCOME_BANNER),
      loginBanner(QString::fromUtf8(record.loginBanner, static_cast<int>(strnlen(record.loginBanner, sizeof record.loginBanner)))),
      welcomeBanner(
          QString::fromUtf8(record.welcomeBanner, static_cast<int>(strnlen(record.welcomeBanner, sizeof record.welcomeBanner)))),
      result(record.result) {}

TWRequestResponseLoginWelcomeBanner::~TWRequestResponseLoginWelcomeBanner() = default;
