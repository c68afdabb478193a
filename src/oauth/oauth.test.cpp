#include "oauth/oauth.h"
