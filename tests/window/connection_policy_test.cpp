// The window's connection policy on a clock of the test's: each case is a sequence of events told
// as the window tells them, each with the answer the policy must give, and for a timer the
// moment it fires. The back-off and the look interval are the window's own.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "window/connection_policy.h"

using Event = ConnectionPolicy::Event;
using Action = ConnectionPolicy::Action;
using Answer = ConnectionPolicy::Answer;
using E = Event::Kind;
using A = Action::Kind;
using D = ConnectionPolicy::Decision;

void PrintTo(const Action& action, std::ostream* os) {
  constexpr std::array names{"Try",       "TryAfter",    "Look",      "LookAfter",    "StopTrying",
                             "ClosePort", "CloseWindow", "Unplugged", "StopWatching", "Reconnected"};
  *os << names[static_cast<std::size_t>(action.What)];
  if (action.What == A::TryAfter || action.What == A::LookAfter) *os << " " << action.Ms << " ms";
}

void PrintTo(const Answer& answer, std::ostream* os) {
  constexpr std::array decisions{"Go", "RefuseBusy", "RefuseWaiting", "Later"};
  *os << decisions[static_cast<std::size_t>(answer.Verdict)] << " {";
  for (const Action& action : answer.Actions) {
    *os << " ";
    PrintTo(action, os);
  }
  *os << " }";
}

namespace {

constexpr int Now = -1;

struct Step {
  Event event;
  Answer answer;
  int at = Now;  // ms on the test's clock: when the timer fires, or when the event comes
};

using Steps = std::vector<Step>;

Steps Join(std::initializer_list<Steps> parts) {
  Steps steps;
  for (const Steps& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

const Event Connected{E::Started, L"ttyACM0"};
const Event Left{E::PortLeft, L"ttyACM0"};
// A close that goes through ends the tries and the watching, and closes the port.
const Answer CloseGoesThrough{D::Go, {{A::StopTrying}, {A::StopWatching}, {A::ClosePort}}};

// A try on the timer at that moment that finds nothing; the next comes after next_ms.
Steps FailedTry(int at, int next_ms) {
  return {{{E::Timer}, {{A::Try}}, at}, {{E::TryFailed}, {}}, {{E::HandlerEnded}, {{A::TryAfter, next_ms}}}};
}

// A look on its timer at that moment, finding the PRYL on listed_on ("" for nowhere), answered so.
Steps Look(int at, const wchar_t* listed_on, Answer answer = {}) {
  return {{{E::LookTimer}, {{A::LookAfter, 1000}, {A::Look}}, at}, {{E::Looked, listed_on}, std::move(answer)}};
}

// Connected at start, then unplugged while idle: the first try comes after 1 s.
const Steps UnpluggedAtStart = {{Connected, {}},
                                {{E::HandlerEnded}, {}},
                                {{E::HungUp}, {{A::Unplugged}, {A::TryAfter, 1000}}},
                                {{E::HandlerEnded}, {}}};

struct Case {
  const char* name;
  Steps steps;
  int look_every_ms = 0;  // 0: ports are announced, the window does not look
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case Cases[] = {
    {"TheBackOffDoublesFrom1sTo30s",
     Join({UnpluggedAtStart, FailedTry(1000, 2000), FailedTry(3000, 4000), FailedTry(7000, 8000),
           FailedTry(15000, 16000), FailedTry(31000, 30000), FailedTry(61000, 30000), FailedTry(91000, 30000)})},
    {"AnArrivalTriesAtOnceAndStartsTheBackOffAgain",
     Join({UnpluggedAtStart, FailedTry(1000, 2000), FailedTry(3000, 4000), FailedTry(7000, 8000),
           {{{E::PortArrived, L"ttyACM1"}, {{A::TryAfter, 0}}, 10000}, {{E::HandlerEnded}, {}}},
           FailedTry(10000, 1000), FailedTry(11000, 2000)})},
    {"ATryThatFindsThePrylReconnects",
     Join({UnpluggedAtStart,
           {{{E::Timer}, {{A::Try}}, 1000},
            {{E::TryFound, L"ttyACM1"}, {{A::Reconnected}}},
            {{E::HandlerEnded}, {}},
            {{E::Click}, {D::Go}}}})},
    {"AFailedCommandTriesAtOnceThenOnTheBackOff",
     Join({{{Connected, {}},
            {{E::Click}, {D::Go}},
            {{E::CommandFailed}, {{A::StopWatching}, {A::TryAfter, 0}}},
            {{E::HandlerEnded}, {}}},
           FailedTry(0, 1000), FailedTry(1000, 2000)})},
    {"AClickDuringACommandIsRefusedAsBusy",
     {{Connected, {}},
      {{E::Click}, {D::Go}},
      {{E::Click}, {D::RefuseBusy}},
      {{E::HandlerEnded}, {}},
      {{E::CommandEnded}, {}},
      {{E::HandlerEnded}, {}},
      {{E::Click}, {D::Go}}}},
    {"AClickWhileWaitingOrDuringATryIsRefusedWithTheWaitingLine",
     Join({UnpluggedAtStart,
           {{{E::Click}, {D::RefuseWaiting}},
            {{E::HandlerEnded}, {}},
            {{E::Timer}, {{A::Try}}, 1000},
            {{E::Click}, {D::RefuseWaiting}},
            {{E::HandlerEnded}, {}},
            {{E::TryFailed}, {}},
            {{E::HandlerEnded}, {{A::TryAfter, 2000}}}}})},
    // A close put off is asked for again once the try or the command has ended; one that raised
    // is told as a failed try or an ended command.
    {"ACloseDuringATryComesAfterIt",
     Join({UnpluggedAtStart,
           {{{E::Timer}, {{A::Try}}, 1000},
            {{E::Close}, {D::Later}},
            {{E::TryFailed}, {}},
            {{E::HandlerEnded}, {{A::CloseWindow}}},
            {{E::Close}, CloseGoesThrough}}})},
    {"ACloseDuringATryThatFindsThePrylComesAfterIt",
     Join({UnpluggedAtStart,
           {{{E::Timer}, {{A::Try}}, 1000},
            {{E::Close}, {D::Later}},
            {{E::TryFound, L"ttyACM1"}, {{A::Reconnected}}},
            {{E::HandlerEnded}, {{A::CloseWindow}}},
            {{E::Close}, CloseGoesThrough}}})},
    {"ACloseDuringACommandComesAfterIt",
     {{Connected, {}},
      {{E::Click}, {D::Go}},
      {{E::Close}, {D::Later}},
      {{E::CommandEnded}, {}},
      {{E::HandlerEnded}, {{A::CloseWindow}}},
      {{E::Close}, CloseGoesThrough}}},
    {"ACloseWhileWaitingEndsTheTries",
     Join({UnpluggedAtStart, FailedTry(1000, 2000),
           {{{E::Close}, CloseGoesThrough, 1500},
            {{E::PortArrived, L"ttyACM1"}, {}},
            {{E::HandlerEnded}, {}},
            {{E::Click}, {D::RefuseWaiting}}}})},
    {"AnArrivalDuringATryIsTakenUpAfterIt",
     Join({UnpluggedAtStart,
           {{{E::Timer}, {{A::Try}}, 1000},
            {{E::PortArrived, L"ttyACM1"}, {}},
            {{E::HandlerEnded}, {}},
            {{E::TryFailed}, {}},
            {{E::HandlerEnded}, {{A::TryAfter, 0}}}},
           FailedTry(1000, 1000)})},
    {"ARemovalDuringACommandIsAnUnplugAfterIt",
     {{Connected, {}},
      {{E::Click}, {D::Go}},
      {Left, {}},
      {{E::HandlerEnded}, {}},
      {{E::CommandEnded}, {}},
      {{E::HandlerEnded}, {{A::Unplugged}, {A::TryAfter, 1000}}}}},
    {"AnUnplugAndAnArrivalDuringAFailingCommandTryAtOnceAfterIt",
     {{Connected, {}},
      {{E::Click}, {D::Go}},
      {Left, {}},
      {{E::PortArrived, L"ttyACM1"}, {}},
      {{E::CommandFailed}, {{A::StopWatching}, {A::TryAfter, 0}}},
      {{E::HandlerEnded}, {{A::TryAfter, 0}}}}},
    {"ARemovalToldDuringTheStartIsAnUnplugOnceConnected",
     {{Left, {}}, {Connected, {}}, {{E::HandlerEnded}, {{A::Unplugged}, {A::TryAfter, 1000}}}}},
    {"OnlyTheRemovalOfTheConnectedPortIsAnUnplug",
     Join({UnpluggedAtStart,
           {{{E::Timer}, {{A::Try}}, 1000},
            {{E::TryFound, L"ttyACM1"}, {{A::Reconnected}}},
            {{E::HandlerEnded}, {}},
            {Left, {}},
            {{E::PortLeft, L"ttyACM7"}, {}},
            {{E::PortArrived, L"ttyACM7"}, {}},
            {{E::Click}, {D::Go}},
            {{E::CommandEnded}, {}},
            {{E::PortLeft, L"ttyACM1"}, {{A::Unplugged}, {A::TryAfter, 1000}}}}})},
    // A click's handler that raises during a try ends; the try goes on, and what came meanwhile
    // waits for its end.
    {"AHandlerRaisingDuringATryLeavesTheTryRunning",
     Join({UnpluggedAtStart,
           {{{E::Timer}, {{A::Try}}, 1000},
            {{E::Click}, {D::RefuseWaiting}},
            {{E::HandlerEnded}, {}},
            {{E::PortArrived, L"ttyACM1"}, {}},
            {{E::Click}, {D::RefuseWaiting}},
            {{E::TryFailed}, {}},
            {{E::HandlerEnded}, {{A::TryAfter, 0}}}}})},
    {"NothingFoundAtStartTheCloseGoesThrough",
     {{{E::PortArrived, L"ttyACM1"}, {}},
      {{E::StartFailed}, {}},
      {{E::HandlerEnded}, {}},
      {{E::Close}, CloseGoesThrough}}},
    // Where ports are not announced the window looks at the list every second while it waits. A
    // PRYL not listed is not tried, however long it stays away; once a look lists it, on its old
    // port or another, it is tried at once.
    {"UnannouncedTheLooksTryAsSoonAsThePrylIsListed",
     Join({{{Connected, {}},
            {{E::HungUp}, {{A::Unplugged}, {A::TryAfter, 1000}, {A::LookAfter, 1000}}},
            {{E::HandlerEnded}, {}},
            {{E::Timer}, {{A::Try}}, 1000},
            {{E::TryFailed}, {}},
            {{E::HandlerEnded}, {}}},
           Look(1000, L""), Look(2000, L""), Look(3000, L""), Look(4000, L"ttyACM0", {{A::TryAfter, 0}}),
           {{{E::Timer}, {{A::Try}}, 4000},
            {{E::TryFound, L"ttyACM0"}, {{A::Reconnected}}},
            {{E::HandlerEnded}, {}},
            {{E::LookTimer}, {}, 5000},
            {{E::Close}, CloseGoesThrough}}}),
     1000},
    // A PRYL listed but silent is tried on the back-off, not on each look; listed on another port
    // it is tried at once. A look while a try runs only sets the next look.
    {"UnannouncedAListedSilentPrylIsTriedOnTheBackOff",
     Join({{{Connected, {}},
            {{E::Click}, {D::Go}},
            {{E::CommandFailed}, {{A::StopWatching}, {A::TryAfter, 0}, {A::LookAfter, 1000}}},
            {{E::HandlerEnded}, {}},
            {{E::Timer}, {{A::Try}}, 0},
            {{E::TryFailed, L"ttyACM0"}, {}},
            {{E::HandlerEnded}, {{A::TryAfter, 1000}}},
            {{E::Timer}, {{A::Try}}, 1000},
            {{E::LookTimer}, {{A::LookAfter, 1000}}, 1000},
            {{E::TryFailed, L"ttyACM0"}, {}},
            {{E::HandlerEnded}, {{A::TryAfter, 2000}}}},
           Look(2000, L"ttyACM0"),
           {{{E::Timer}, {{A::Try}}, 3000}, {{E::TryFailed, L"ttyACM0"}, {}}, {{E::HandlerEnded}, {{A::TryAfter, 4000}}}},
           Look(3000, L"ttyACM0"), Look(4000, L"ttyACM1", {{A::TryAfter, 0}}),
           {{{E::Timer}, {{A::Try}}, 4000},
            {{E::Close}, {D::Later}},
            {{E::TryFailed, L"ttyACM1"}, {}},
            {{E::HandlerEnded}, {{A::CloseWindow}}},
            {{E::Close}, CloseGoesThrough}}}),
     1000},
};

class Policy : public ::testing::TestWithParam<Case> {};

// The window's part, on the test's clock: a "try after" sets the timer, a close that goes
// through stops it, and the timer's event comes when the clock has got there.
TEST_P(Policy, AnswersEachEventAsTheTableSays) {
  ConnectionPolicy policy(WindowBackoff, GetParam().look_every_ms);
  int now = 0;
  std::optional<int> try_at, look_at;
  const Steps& steps = GetParam().steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    bool timer = step.event.What == E::Timer || step.event.What == E::LookTimer;
    if (timer) {
      std::optional<int>& fired = step.event.What == E::Timer ? try_at : look_at;
      ASSERT_TRUE(fired) << "no timer set";
      now = *std::exchange(fired, std::nullopt);
      EXPECT_EQ(now, step.at) << "the timer fired at another moment";
    } else if (step.at != Now) {
      ASSERT_GE(step.at, now);
      now = step.at;
    }
    if (step.at != Now) {
      for (const std::optional<int>& other : {try_at, look_at}) {
        ASSERT_TRUE(!other || *other > now || (timer && *other == now)) << "a timer fires before this event";
      }
    }
    Answer answer = policy.Tell(step.event);
    EXPECT_EQ(answer, step.answer);
    for (const Action& action : answer.Actions) {
      if (action.What == A::TryAfter) try_at = now + action.Ms;
      if (action.What == A::LookAfter) look_at = now + action.Ms;
      if (action.What == A::StopTrying) try_at = look_at = std::nullopt;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, Policy, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
