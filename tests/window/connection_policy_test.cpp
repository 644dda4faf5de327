// The window's connection policy on a clock of the test's: each case is a sequence of events told
// as the window tells them, each with the answer the policy must give, and for the timer the
// moment it fires. The back-off is the window's own.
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

void PrintTo(const Action& action, std::ostream* os) {
  constexpr std::array names{"Try",        "TryAfter",  "RunCommand",  "RefuseBusy", "RefuseWaiting",
                             "CloseNow",   "CloseLater", "CloseWindow", "Unplugged",  "StopWatching",
                             "Reconnected"};
  *os << names[static_cast<std::size_t>(action.What)];
  if (action.What == A::TryAfter) *os << " " << action.Ms << " ms";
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

// A try on the timer at that moment that finds nothing; the next comes after next_ms.
Steps FailedTry(int at, int next_ms) {
  return {{{E::Timer}, {{A::Try}}, at}, {{E::TryFailed}, {}}, {{E::HandlerEnded}, {{A::TryAfter, next_ms}}}};
}

// Connected at start, then unplugged while idle: the first try comes after 1 s.
const Steps UnpluggedAtStart = {{Connected, {}},
                                {{E::HandlerEnded}, {}},
                                {{E::HungUp}, {{A::Unplugged}, {A::TryAfter, 1000}}},
                                {{E::HandlerEnded}, {}}};

struct Case {
  const char* name;
  Steps steps;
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
            {{E::Click}, {{A::RunCommand}}}}})},
    {"AFailedCommandTriesAtOnceThenOnTheBackOff",
     Join({{{Connected, {}},
            {{E::Click}, {{A::RunCommand}}},
            {{E::CommandFailed}, {{A::StopWatching}, {A::TryAfter, 0}}},
            {{E::HandlerEnded}, {}}},
           FailedTry(0, 1000), FailedTry(1000, 2000)})},
    {"AClickDuringACommandIsRefusedAsBusy",
     {{Connected, {}},
      {{E::Click}, {{A::RunCommand}}},
      {{E::Click}, {{A::RefuseBusy}}},
      {{E::HandlerEnded}, {}},
      {{E::CommandEnded}, {}},
      {{E::HandlerEnded}, {}},
      {{E::Click}, {{A::RunCommand}}}}},
    {"AClickWhileWaitingOrDuringATryIsRefusedWithTheWaitingLine",
     Join({UnpluggedAtStart,
           {{{E::Click}, {{A::RefuseWaiting}}},
            {{E::HandlerEnded}, {}},
            {{E::Timer}, {{A::Try}}, 1000},
            {{E::Click}, {{A::RefuseWaiting}}},
            {{E::HandlerEnded}, {}},
            {{E::TryFailed}, {}},
            {{E::HandlerEnded}, {{A::TryAfter, 2000}}}}})},
    // A close put off is asked for again once the try or the command has ended; one that raised
    // is told as a failed try or an ended command.
    {"ACloseDuringATryComesAfterIt",
     Join({UnpluggedAtStart,
           {{{E::Timer}, {{A::Try}}, 1000},
            {{E::Close}, {{A::CloseLater}}},
            {{E::TryFailed}, {}},
            {{E::HandlerEnded}, {{A::CloseWindow}}},
            {{E::Close}, {{A::CloseNow}}}}})},
    {"ACloseDuringATryThatFindsThePrylComesAfterIt",
     Join({UnpluggedAtStart,
           {{{E::Timer}, {{A::Try}}, 1000},
            {{E::Close}, {{A::CloseLater}}},
            {{E::TryFound, L"ttyACM1"}, {{A::Reconnected}}},
            {{E::HandlerEnded}, {{A::CloseWindow}}},
            {{E::Close}, {{A::CloseNow}}}}})},
    {"ACloseDuringACommandComesAfterIt",
     {{Connected, {}},
      {{E::Click}, {{A::RunCommand}}},
      {{E::Close}, {{A::CloseLater}}},
      {{E::CommandEnded}, {}},
      {{E::HandlerEnded}, {{A::CloseWindow}}},
      {{E::Close}, {{A::CloseNow}}}}},
    {"ACloseWhileWaitingEndsTheTries",
     Join({UnpluggedAtStart, FailedTry(1000, 2000),
           {{{E::Close}, {{A::CloseNow}}, 1500},
            {{E::PortArrived, L"ttyACM1"}, {}},
            {{E::HandlerEnded}, {}},
            {{E::Click}, {{A::RefuseWaiting}}}}})},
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
      {{E::Click}, {{A::RunCommand}}},
      {Left, {}},
      {{E::HandlerEnded}, {}},
      {{E::CommandEnded}, {}},
      {{E::HandlerEnded}, {{A::Unplugged}, {A::TryAfter, 1000}}}}},
    {"AnUnplugAndAnArrivalDuringAFailingCommandTryAtOnceAfterIt",
     {{Connected, {}},
      {{E::Click}, {{A::RunCommand}}},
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
            {{E::Click}, {{A::RunCommand}}},
            {{E::CommandEnded}, {}},
            {{E::PortLeft, L"ttyACM1"}, {{A::Unplugged}, {A::TryAfter, 1000}}}}})},
    // A click's handler that raises during a try ends; the try goes on, and what came meanwhile
    // waits for its end.
    {"AHandlerRaisingDuringATryLeavesTheTryRunning",
     Join({UnpluggedAtStart,
           {{{E::Timer}, {{A::Try}}, 1000},
            {{E::Click}, {{A::RefuseWaiting}}},
            {{E::HandlerEnded}, {}},
            {{E::PortArrived, L"ttyACM1"}, {}},
            {{E::Click}, {{A::RefuseWaiting}}},
            {{E::TryFailed}, {}},
            {{E::HandlerEnded}, {{A::TryAfter, 0}}}}})},
    {"NothingFoundAtStartTheCloseGoesThrough",
     {{{E::PortArrived, L"ttyACM1"}, {}},
      {{E::StartFailed}, {}},
      {{E::HandlerEnded}, {}},
      {{E::Close}, {{A::CloseNow}}}}},
};

class Policy : public ::testing::TestWithParam<Case> {};

// The window's part, on the test's clock: a "try after" sets the timer, a close that goes
// through stops it, and the timer's event comes when the clock has got there.
TEST_P(Policy, AnswersEachEventAsTheTableSays) {
  ConnectionPolicy policy;
  int now = 0;
  std::optional<int> timer_at;
  const Steps& steps = GetParam().steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    if (step.event.What == E::Timer) {
      ASSERT_TRUE(timer_at) << "no timer set";
      now = *std::exchange(timer_at, std::nullopt);
      EXPECT_EQ(now, step.at) << "the timer fired at another moment";
    } else if (step.at != Now) {
      ASSERT_GE(step.at, now);
      ASSERT_TRUE(!timer_at || step.at < *timer_at) << "the timer fires before this event";
      now = step.at;
    }
    Answer answer = policy.Tell(step.event);
    EXPECT_EQ(answer, step.answer);
    for (const Action& action : answer) {
      if (action.What == A::TryAfter) timer_at = now + action.Ms;
      if (action.What == A::CloseNow) timer_at.reset();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, Policy, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
