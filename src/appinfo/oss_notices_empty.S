// The empty notices of the link probe (ZENTROVA_OSS_NOTICES_FILE is not defined here).
#include "oss_notices.S"
