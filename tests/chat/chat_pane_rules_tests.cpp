// The chat pane's rules without a display: where the list's view goes as
// pages load and messages arrive (as tables of list heights, row positions
// and events), and a message text as label markup with its links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/model/hub_chat_links.h"
#include "ui/model/hub_chat_placement.h"
#include "platform/input_sanitizers.h"

namespace {

/* --- Placement --- */

// One event on the list, then the layout: where the view goes.
enum Event {
    FIRST_PAGE,   // a first page replaced the rows
    OLDER_PAGE,   // an older page goes on top; the row read stood at anchor_top
    NEW_ROWS,     // others' messages at the end
    OWN_ROW,      // the user's own message
    USER_SCROLL,  // the user moved the view to value
    MARKER,       // the "new messages" marker was clicked
    LAYOUT,       // the rows were laid out: new heights, the row read at anchor_top
};

struct Step {
    Event event;
    ChatListGeometry geometry;  // before the event (for LAYOUT and USER_SCROLL: after it)
    double anchor_top;          // LAYOUT: where the row read stands now; OLDER_PAGE: where it stood
    double value;               // the value the view has after the step
    int unseen;                 // messages counted below the view
};

void RunSteps(const char* name, const std::vector<Step>& steps) {
    SCOPED_TRACE(name);
    ChatPlacement placement;
    double value = 0;
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        ChatListGeometry geometry = step.geometry;
        switch (step.event) {
            case FIRST_PAGE: chat_placement_first_page(&placement); break;
            case OLDER_PAGE: chat_placement_older_page(&placement, geometry, 20, step.anchor_top); break;
            case NEW_ROWS: chat_placement_new_rows(&placement, geometry, 1, false); break;
            case OWN_ROW: chat_placement_new_rows(&placement, geometry, 1, true); break;
            case MARKER: chat_placement_jump_to_end(&placement); break;
            case USER_SCROLL:
                // A scroll with the heights of the last layout is the user's.
                chat_placement_relayout(&placement, ChatListGeometry{value, geometry.page, geometry.upper}, 0);
                EXPECT_TRUE(chat_placement_scrolled(&placement, geometry));
                value = geometry.value;
                break;
            case LAYOUT: value = chat_placement_relayout(&placement, geometry, step.anchor_top); break;
        }
        if (step.event != LAYOUT && step.event != USER_SCROLL) value = step.geometry.value;
        if (step.event == MARKER) value = chat_placement_relayout(&placement, geometry, 0);
        EXPECT_EQ(value, step.value);
        EXPECT_EQ(placement.unseen, step.unseen);
    }
}

TEST(ChatPlacement, ASpaceOpensAtItsNewestMessageAndStaysThereAsItGrows) {
    RunSteps("first page", {
                               {FIRST_PAGE, {0, 400, 400}, 0, 0, 0},
                               {LAYOUT, {0, 400, 3000}, 0, 2600, 0},  // rows laid out: to the bottom
                               {LAYOUT, {2600, 380, 3100}, 0, 2720, 0},  // a narrower, shorter view
                               {NEW_ROWS, {2720, 380, 3100}, 0, 2720, 0},
                               {LAYOUT, {2720, 380, 3200}, 0, 2820, 0},  // followed
                           });
    RunSteps("a list shorter than the view", {
                                                 {FIRST_PAGE, {0, 400, 400}, 0, 0, 0},
                                                 {LAYOUT, {0, 400, 120}, 0, 0, 0},
                                                 {NEW_ROWS, {0, 400, 120}, 0, 0, 0},  // at the end: followed
                                                 {LAYOUT, {0, 400, 500}, 0, 100, 0},
                                             });
}

TEST(ChatPlacement, AwayFromTheBottomNewMessagesAreCountedAndTheMarkerGoesDown) {
    RunSteps("scrolled up", {
                                {FIRST_PAGE, {0, 400, 400}, 0, 0, 0},
                                {LAYOUT, {0, 400, 3000}, 0, 2600, 0},
                                {USER_SCROLL, {1000, 400, 3000}, 0, 1000, 0},
                                {NEW_ROWS, {1000, 400, 3000}, 0, 1000, 1},
                                {LAYOUT, {1000, 400, 3100}, 0, 1000, 1},  // the view stays
                                {NEW_ROWS, {1000, 400, 3100}, 0, 1000, 2},
                                {MARKER, {1000, 400, 3100}, 0, 2700, 0},
                                {NEW_ROWS, {2700, 400, 3100}, 0, 2700, 0},
                                {LAYOUT, {2700, 400, 3300}, 0, 2900, 0},
                            });
    RunSteps("back at the bottom by hand", {
                                               {FIRST_PAGE, {0, 400, 400}, 0, 0, 0},
                                               {LAYOUT, {0, 400, 3000}, 0, 2600, 0},
                                               {USER_SCROLL, {500, 400, 3000}, 0, 500, 0},
                                               {NEW_ROWS, {500, 400, 3000}, 0, 500, 1},
                                               {LAYOUT, {500, 400, 3200}, 0, 500, 1},
                                               {USER_SCROLL, {2798, 400, 3200}, 0, 2798, 0},  // within the slack
                                               {NEW_ROWS, {2798, 400, 3200}, 0, 2798, 0},
                                               {LAYOUT, {2798, 400, 3300}, 0, 2900, 0},
                                           });
    RunSteps("the user's own message", {
                                           {FIRST_PAGE, {0, 400, 400}, 0, 0, 0},
                                           {LAYOUT, {0, 400, 3000}, 0, 2600, 0},
                                           {USER_SCROLL, {100, 400, 3000}, 0, 100, 0},
                                           {NEW_ROWS, {100, 400, 3000}, 0, 100, 1},
                                           {OWN_ROW, {100, 400, 3000}, 0, 100, 0},
                                           {LAYOUT, {100, 400, 3100}, 0, 2700, 0},
                                       });
}

TEST(ChatPlacement, AnOlderPageOnTopLeavesTheRowReadWhereItWas) {
    RunSteps("at the top", {
                               {FIRST_PAGE, {0, 400, 400}, 0, 0, 0},
                               {LAYOUT, {0, 400, 3000}, 0, 2600, 0},
                               {USER_SCROLL, {2, 400, 3000}, 0, 2, 0},
                               // The row read (the first) stood 2 px above the view's top; 2000 px go in above it.
                               {OLDER_PAGE, {2, 400, 3000}, 0, 2, 0},
                               {LAYOUT, {2, 400, 5000}, 2000, 2002, 0},
                               // The width changed and every row reflowed: the row read still stays.
                               {LAYOUT, {2002, 400, 5600}, 2300, 2302, 0},
                               // Messages at the end meanwhile do not move it.
                               {NEW_ROWS, {2302, 400, 5600}, 0, 2302, 1},
                               {LAYOUT, {2302, 400, 5700}, 2300, 2302, 1},
                           });
    RunSteps("at the bottom of a short list", {
                                                  {FIRST_PAGE, {0, 400, 400}, 0, 0, 0},
                                                  {LAYOUT, {0, 400, 300}, 0, 0, 0},
                                                  {OLDER_PAGE, {0, 400, 300}, 0, 0, 0},
                                                  {LAYOUT, {0, 400, 2300}, 2000, 1900, 0},  // the bottom stays
                                              });
}

TEST(ChatPlacement, ALayoutIsNoScrollAndTheTopAndEndAreTold) {
    ChatPlacement placement;
    chat_placement_relayout(&placement, {0, 400, 3000}, 0);
    EXPECT_FALSE(chat_placement_scrolled(&placement, {0, 400, 2000}));  // GTK clamped the value
    EXPECT_EQ(placement.mode, CHAT_PLACE_FOLLOW_END);
    EXPECT_TRUE(chat_placement_scrolled(&placement, {0, 400, 3000}));
    EXPECT_EQ(placement.mode, CHAT_PLACE_STAY);
    const struct {
        ChatListGeometry geometry;
        bool top, end;
    } cases[] = {
        {{8, 400, 3000}, true, false},    {{9, 400, 3000}, false, false}, {{2596, 400, 3000}, false, true},
        {{2595, 400, 3000}, false, false}, {{0, 400, 300}, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chat_list_at_top(c.geometry), c.top) << c.geometry.value;
        EXPECT_EQ(chat_list_at_end(c.geometry), c.end) << c.geometry.value;
    }
}

/* --- Links --- */

TEST(ChatLinks, OnlyWebAddressesBecomeLinksAndEverythingElseIsEscaped) {
    struct Case {
        const char* text;
        const char* markup;
    } cases[] = {
        {"plain <b>bold</b> & 'q' \"d\"", "plain &lt;b&gt;bold&lt;/b&gt; &amp; &apos;q&apos; &quot;d&quot;"},
        {"see https://x.org/a?b=1&c=2.", "see <a href=\"https://x.org/a?b=1&amp;c=2\">https://x.org/a?b=1&amp;c=2</a>."},
        {"HTTP://X.ORG", "<a href=\"HTTP://X.ORG\">HTTP://X.ORG</a>"},
        {"(http://w.org/wiki/A_(b)) end",
         "(<a href=\"http://w.org/wiki/A_(b)\">http://w.org/wiki/A_(b)</a>) end"},
        {"two http://a.b and https://c.d!", "two <a href=\"http://a.b\">http://a.b</a> and "
                                            "<a href=\"https://c.d\">https://c.d</a>!"},
        {"http://a.b/\"><script>x", "<a href=\"http://a.b/\">http://a.b/</a>&quot;&gt;&lt;script&gt;x"},
        {"line\nhttps://a.b\nnext", "line\n<a href=\"https://a.b\">https://a.b</a>\nnext"},
        {"https:// alone", "https:// alone"},
        {"javascript:alert(1) file:///etc/passwd ftp://x", "javascript:alert(1) file:///etc/passwd ftp://x"},
        {"xhttp://a.b", "xhttp://a.b"},  // inside a word
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(hub_chat_text_markup(c.text), c.markup) << c.text;
    EXPECT_EQ(hub_chat_text_markup(nullptr), "");

    const struct {
        const char* uri;
        bool opens;
    } uris[] = {{"https://x.org", true},   {"HTTP://x.org", true},  {"http://", false},
                {"javascript:alert(1)", false}, {"file:///etc/passwd", false}, {nullptr, false}};
    for (const auto& u : uris) EXPECT_EQ(hub_chat_link_is_openable(u.uri), u.opens) << (u.uri ? u.uri : "(null)");
}

/* --- The text sent --- */

TEST(ChatTextLines, LineBreaksStayEachLineIsCleaned) {
    const struct {
        const char* text;
        const char* cleaned;
    } cases[] = {
        {"one\ntwo", "one\ntwo"},
        {"  one  \r\n\t two \x01 three  ", "one\ntwo three"},
        {"\n\n  top and bottom  \n \n", "top and bottom"},
        {"para\n\npara", "para\n\npara"},
        {"old\rmac", "old\nmac"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {" \t\n ", ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_chat_text_lines(c.text), c.cleaned) << (c.text ? c.text : "(null)");
}

}  // namespace
