// The call window's events as the user interface hears them: keys, the
// pointer and window actions become out-events 2000 to 2006 with the
// window's pointer record, closes and presses outside a shared window
// touch no floating window, and the wheel and other events say nothing.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "Kel/Ui/KelWindow.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicFrameworkCallbacks.h"

namespace {

struct WindowEventRaised {
    uint32_t code;
    std::vector<uint32_t> words;
};

void WindowEventRecord(uint32_t event, const void *data, uint32_t length, void *user) {
    std::vector<uint32_t> words(length / 4);
    if (length != 0) {
        memcpy(words.data(), data, words.size() * 4);
    }
    EXPECT_EQ(length % 4, 0u) << event;
    static_cast<std::vector<WindowEventRaised> *>(user)->push_back({event, words});
}

TEST(WindowEvent, EachWindowEventBecomesItsOutEvent) {
    AppLogic_ logic;
    std::vector<WindowEventRaised> raised;
    logic.outEventCb = WindowEventRecord;
    logic.outEventCbData = &raised;
    // The pointer record: kind (action), A (button), B (clicks), C (x), D (y), ...
    KelWindowMouseParams pointer{};
    pointer.action = 1;
    pointer.button = 7;
    pointer.clickCount = 2;
    pointer.x = 30;
    pointer.y = 40;
    pointer.wheelZ = 5;
    std::vector<uint32_t> after(8);
    memcpy(after.data(), reinterpret_cast<const char *>(&pointer) + 4, 32);
    const KelAppRendererEventParams main{1, 0, 0, 0, nullptr};
    struct Case {
        const char *name;
        KelInt32 event;
        KelInt32 kind;
        std::vector<WindowEventRaised> expected;
    } const cases[] = {
        {"close without a share", KEL_WINDOW_EVENT_CLOSE, 1, {}},
        {"key", 3, 1, {{TALVO_CLIENT_OUT_EVENT_KEYDOWN, {7, 2}}}},
        {"key released", 4, 1, {{TALVO_CLIENT_OUT_EVENT_KEYUP, {7, 0}}}},
        {"double click outside a shared window", KEL_WINDOW_EVENT_BUTTON_DOWN, 0,
         {{TALVO_CLIENT_OUT_EVENT_MOUSE_DOWN, after}}},
        {"button up", KEL_WINDOW_EVENT_BUTTON_UP, 1, {{TALVO_CLIENT_OUT_EVENT_MOUSE_UP, after}}},
        {"move", KEL_WINDOW_EVENT_MOVE, 2, {{TALVO_CLIENT_OUT_EVENT_MOUSE_MOVE, after}}},
        {"wheel", KEL_WINDOW_EVENT_WHEEL, 3, {}},
        {"window action kind 2", 9, 2, {{TALVO_CLIENT_OUT_EVENT_WINDOW_ACTION, {40, 2, 30, 2}}}},
        {"window action of an unknown kind", 9, 6, {{TALVO_CLIENT_OUT_EVENT_WINDOW_ACTION, {40, 2, 30, 3}}}},
        {"window action of a negative kind", 9, -1, {{TALVO_CLIENT_OUT_EVENT_WINDOW_ACTION, {40, 2, 30, 3}}}},
        {"animation timer", KEL_WINDOW_EVENT_ANIMATION_TIMER, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        raised.clear();
        pointer.action = c.kind;
        WindowEvent(nullptr, c.event, &pointer, &main, &logic);
        ASSERT_EQ(raised.size(), c.expected.size());
        for (size_t i = 0; i < raised.size(); ++i) {
            EXPECT_EQ(raised[i].code, c.expected[i].code);
            EXPECT_EQ(raised[i].words, c.expected[i].words);
        }
    }
    // Without event data, a logic or its out-event callback nothing is read or said.
    raised.clear();
    WindowEvent(nullptr, KEL_WINDOW_EVENT_BUTTON_UP, nullptr, &main, &logic);
    WindowEvent(nullptr, KEL_WINDOW_EVENT_BUTTON_UP, &pointer, &main, nullptr);
    WindowEvent(nullptr, KEL_WINDOW_EVENT_BUTTON_UP, &pointer, nullptr, &logic);
    logic.outEventCb = nullptr;
    WindowEvent(nullptr, KEL_WINDOW_EVENT_BUTTON_UP, &pointer, &main, &logic);
    EXPECT_TRUE(raised.empty());
}

}  // namespace
