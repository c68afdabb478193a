#include "shell/opener.h"

#include <gtest/gtest.h>

namespace volcet {
namespace {

TEST(Navigation, OnlyTheAppsOwnOriginAndItsBlobsStayInTheWindow) {
    struct Case {
        const char* url;
        bool stays;
    };
    const Case cases[] = {
        {"volcet://app/index.html", true},
        {"volcet://app/widget.html?x=1#y", true},
        {"VOLCET://app/", true},
        {"blob:volcet://app/6c1e0b1e-33ad-4d2b-9a0c-3f0f3c1b7d2e", true},
        {"file:///etc/hostname", false},
        {"https://example.org/", false},
        {"http://127.0.0.1:4317/", false},
        {"volcet://other/index.html", false},
        {"volcet://app.evil/", false},
        {"volcet://user@app/", false},
        {"volcet://app:99/", false},
        {"blob:https://example.org/1", false},
        {"blob:null/1", false},
        {"data:text/html,hi", false},
        {"about:blank", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(stays_in_app(c.url, "volcet", "app"), c.stays) << c.url;
}

}  // namespace
}  // namespace volcet
