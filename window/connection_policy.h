#pragma once
// How the window lives through its PRYL going away: connected, waiting, trying, closed. Told what
// happens (the start, ports coming and going, a try's, a look's or a command's outcome, a click, a
// close, the timers, the end of a handler), it answers what to do: a decision for the two
// questions, a click and a close, and for every event the actions to carry out. It keeps no timer
// and reads no clock: it answers "try after N ms" and is told when that timer fires, so the
// window's timer or a test's clock carries it out.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// The waits between tries: the first, doubled after each failed try up to the longest.
class Backoff {
 public:
  constexpr Backoff(int first_ms, int longest_ms) : first_ms_(first_ms), longest_ms_(longest_ms), next_ms_(first_ms) {}
  int First() const { return first_ms_; }
  int Longest() const { return longest_ms_; }
  // The wait before the coming try; the one after it is twice as long, up to the longest.
  int Next();
  void Reset() { next_ms_ = first_ms_; }

 private:
  int first_ms_;
  int longest_ms_;
  int next_ms_;
};

// The window's waits between tries on a PRYL that is listed but does not answer: 1 s doubling to
// 30 s.
inline constexpr Backoff WindowBackoff{1000, 30 * 1000};
// How often a waiting window looks at the device list where ports are not announced.
inline constexpr int LookIntervalMs = 1000;

class ConnectionPolicy {
 public:
  struct Event {
    enum class Kind {
      Started,        // the start's discovery found the PRYL on port
      StartFailed,    // it found none; the program ends
      PortArrived,    // a port appeared (port)
      PortLeft,       // a port went away (port)
      HungUp,         // the connected port hung up
      TryFound,       // a try found the PRYL again, on port
      TryFailed,      // a try found nothing, or raised; port: where the PRYL was listed, empty if not
      Looked,         // a look at the device list: port where it lists the PRYL, empty if nowhere
      CommandEnded,   // a click's command ended with the port still open (answered, or raised)
      CommandFailed,  // a click's command failed and closed the port
      Click,          // a question: a channel button or the disable button
      Close,          // a question: the window is asked to close
      Timer,          // the timer of a "try after" fired
      LookTimer,      // the timer of a "look after" fired
      HandlerEnded,   // a handler has ended, also by raising: what was put off comes now
    };
    Event(Kind what, std::wstring port = {}) : What(what), Port(std::move(port)) {}
    Kind What;
    std::wstring Port;
    bool operator==(const Event&) const = default;
  };

  // What the asking handler does about a question; every other event is answered Go.
  enum class Decision {
    Go,             // a click sends its command; a close goes through
    RefuseBusy,     // the click sends nothing: the previous command still runs
    RefuseWaiting,  // the click sends nothing: the PRYL is away (the waiting line)
    Later,          // keep the window open; it closes once the command or try has ended
  };

  struct Action {
    enum class Kind {
      Try,            // one quick discovery of the PRYL now
      TryAfter,       // start the timer for a try after Ms (0: from the event loop, at once)
      Look,           // read the device list for the PRYL now, opening no port
      LookAfter,      // start the timer for a look after Ms
      StopTrying,     // stop both timers
      ClosePort,      // close the PRYL's port (say so when there is no PRYL)
      CloseWindow,    // the close put off until now: close the window
      Unplugged,      // say so, stop watching the port and close it
      StopWatching,   // stop watching the port for a hang-up
      Reconnected,    // show the PRYL found again, say so and watch its port
    };
    Kind What;
    int Ms = 0;
    bool operator==(const Action&) const = default;
  };

  // The decision, and the actions to carry out in order, all of them.
  struct Answer {
    Answer(std::initializer_list<Action> actions = {}) : Actions(actions) {}
    Answer(Decision decision, std::initializer_list<Action> actions = {}) : Verdict(decision), Actions(actions) {}
    Decision Verdict = Decision::Go;
    std::vector<Action> Actions;
    bool operator==(const Answer&) const = default;
  };

  // look_every_ms: how often a waiting window looks at the device list; 0 where ports are announced.
  explicit ConnectionPolicy(Backoff backoff = WindowBackoff, int look_every_ms = 0)
      : backoff_(backoff), look_every_ms_(look_every_ms) {}

  Answer Tell(const Event& event);

 private:
  // Where the window is with its PRYL. Starting: the start's discovery runs. Connected: its port
  // is open (a click's command may run). Waiting: the port closed; the next try is on the timer.
  // Trying: a quick discovery of the PRYL runs. Closed: the window's close went through, or the
  // start found nothing.
  enum class Connection { Starting, Connected, Waiting, Trying, Closed };

  // A command, a try or the start's discovery runs: what comes meanwhile waits for its end.
  bool Busy() const {
    return connection_ == Connection::Starting || connection_ == Connection::Trying || command_running_;
  }
  Answer PortEvent(const Event& event);
  // answer, then the first try at once or after the back-off's first wait; failed ones come on
  // the back-off, so an unplug's tries come after 1 s, 2 s, 4 s ... Where the window looks, the
  // first look comes after the look interval.
  Answer StartWaiting(Answer answer, bool at_once);
  // A look found the PRYL listed on port (empty: not listed): it is tried at once, unless a try
  // on that listing found it silent, which the back-off paces.
  Answer Seen(const std::wstring& port);
  // The put-off step at the end of a handler: the close asked for, the port events told while
  // busy; a waiting window has its next try on the timer, unless it looks at the list and no try
  // found the PRYL listed and silent.
  Answer TakeUpPutOff();

  Connection connection_ = Connection::Starting;
  bool command_running_ = false;
  bool close_asked_ = false;
  bool try_due_ = false;   // a "try after" is on the timer
  bool look_due_ = false;  // a "look after" is on the timer
  std::wstring port_;      // the connected PRYL's
  std::wstring silent_on_;  // where a try found the PRYL listed and silent; empty: none since
  std::vector<Event> put_off_;
  Backoff backoff_;
  int look_every_ms_;
};
