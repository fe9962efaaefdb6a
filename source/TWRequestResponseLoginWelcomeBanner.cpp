#include "source/TWRequestResponseLoginWelcomeBanner.h"

TWRequestResponseLoginWelcomeBanner::TWRequestResponseLoginWelcomeBanner()
    : TWRequestResponse(TW_REQUEST_TYPE_LOGIN_WELCOME_BANNER) {}

TWRequestResponseLoginWelcomeBanner::~TWRequestResponseLoginWelcomeBanner() = default;
