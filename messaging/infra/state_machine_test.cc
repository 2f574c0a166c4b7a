/*
 * Checks the state machine through what its callbacks leave behind. States made by Fixture write a
 * line to a Journal for each enter, event and leave, and DebugLog catches the entries the machine
 * logs. Events run on the machine's own thread, so a test posts them, then waits for a marker
 * event or a known last line before it compares. Pushing, popping and linking states happen
 * directly on the test's thread and need no such wait.
 */
#include "messaging/infra/state_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/infra/fw_log.h"
#include "messaging/infra/internal/log_test_env.h"

namespace {

using OrderedJson = nlohmann::ordered_json;
using Lines = std::vector<std::string>;

// Real time, reached when an expected line does not come; the comparison then fails instead of the
// test hanging.
constexpr auto kWaitLimit = std::chrono::seconds(30);
constexpr int64_t kMarker = 999;  // the last event of a test: everything before it has run

// A logger that keeps every debug entry, installed as the process's logger while it lives.
struct DebugLog {
  DebugLog() : in(dir.path()), writer(in.entity), debug(in.entity), crash(in.entity) {
    // The machine logs its events and switches at level V, so the debug level must let that
    // through.
    in.entity.setKsDebugLogLevel(KSLogLevelV);
    log = std::make_unique<KSFwLogImp>(in.entity, writer, debug, crash,
                                       KSFwLogImp::Hooks{false, false, false});
    // Kept so that the destructor can put it back. When a test has two fixtures, the second one's
    // previous logger is the first one's, and they are undone in reverse order.
    previous = KSFwLog::setInstance(log.get());
  }
  ~DebugLog() { KSFwLog::setInstance(previous); }

  Lines contents() {
    log->waitForWriter();
    Lines out;
    for (const auto& line : ks_log_test::lines_of(ks_log_test::read(debug.debugLogFilePath()))) {
      OrderedJson e = OrderedJson::parse(line);
      // Shortens an entry to level, tag and content, for example "V StateMachine to state B ",
      // with the trailing space of the machine's pattern kept.
      out.push_back(e["level"].get<std::string>() + " " + e["tag"].get<std::string>() + " " +
                    e["meta"]["content"].get<std::string>());
    }
    return out;
  }

  base::TempDir dir;
  ks_log_test::Installation in;
  KSLogWriter writer;
  KSDebugLogWriter debug;
  KSCrashLogWriter crash;
  std::unique_ptr<KSFwLogImp> log;
  KSFwLogImp* previous = nullptr;
};

// What the callbacks did, in order, from whichever thread they ran on.
class Journal {
 public:
  void add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    // Stored at the same index as its line, so threads()[0] is the thread that wrote lines()[0].
    threads_.push_back(std::this_thread::get_id());
    cv_.notify_all();
  }
  // Waits until `line` has been written `times` times; answers everything written so far.
  Lines wait_for(const std::string& line, long times = 1) {
    std::unique_lock lock(mu_);
    // Counts from the start of the journal, so times is a total and lines already there count too.
    // The result of the wait is ignored: after the limit the caller gets what there is, and its
    // expectation shows what is missing.
    cv_.wait_for(lock, kWaitLimit,
                 [&] { return std::count(lines_.begin(), lines_.end(), line) >= times; });
    return lines_;
  }
  Lines lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Lines lines_;
  std::vector<std::thread::id> threads_;
};

// A machine whose states write into one journal. Each callback answers what `answers` says for
// "<state> enter/leave/event" (false when absent), and the marker event is written as "marker".
struct Fixture {
  using Handler = std::function<bool(KSStateMachine&, int64_t, const std::any&)>;

  std::shared_ptr<KSState> make(const std::string& name, Handler on_event = nullptr) {
    return KSState::stateWithName(
        name,
        [this, name](KSStateMachine&) {
          journal.add(name + " enter");
          // Looking up a missing key yields false, so callbacks count as unhandled unless a test
          // says otherwise. This runs on the machine's thread for queued work; tests therefore set
          // answers before they post.
          return answers[name + " enter"];
        },
        [this, name, on_event](KSStateMachine& m, int64_t e, const std::any& object,
                               const std::any&) {
          // Answered here, ahead of on_event, so the marker does not reach the parent and is
          // written once.
          if (e == kMarker) {
            journal.add("marker");
            return true;
          }
          journal.add(name + " event " + std::to_string(e));
          if (on_event) return on_event(m, e, object);
          return answers[name + " event"];
        },
        [this, name](KSStateMachine&) {
          journal.add(name + " leave");
          return answers[name + " leave"];
        });
  }
  // Posts the marker and answers the journal once it has run.
  Lines settle() {
    machine.onEvent(kMarker);
    // The counter makes a second settle wait for the second marker instead of finding the first. A
    // current state is required: without one the machine drops the marker and the wait runs to its
    // limit.
    return journal.wait_for("marker", ++markers);
  }

  DebugLog log;
  Journal journal;
  std::map<std::string, bool> answers;
  long markers = 0;
  // Last, so it is destroyed first: its thread has ended before the journal, the answers and the
  // logger go.
  KSStateMachine machine{std::weak_ptr<void>(), "ks_location_share_name"};
};

TEST(StateMachine, FirstRegisteredStateIsCurrentAndStartEntersOnlyIt) {
  Fixture f;
  auto a = f.make("A"), b = f.make("B"), c = f.make("C");
  EXPECT_TRUE(f.machine.registerState(a));
  EXPECT_TRUE(f.machine.registerState(b));
  EXPECT_TRUE(f.machine.registerState(c));
  EXPECT_EQ(f.machine.currentState(), a);
  EXPECT_TRUE(f.journal.lines().empty());  // registering calls nothing

  f.machine.start();
  EXPECT_EQ(f.settle(), (Lines{"A enter", "marker"}));
  EXPECT_NE(f.journal.threads()[0], std::this_thread::get_id());  // ran on the machine's queue
}

TEST(StateMachine, DuplicateNameIsRefusedAndChangesNothing) {
  Fixture f;
  auto a = f.make("A"), b = f.make("B"), other_a = f.make("A");
  ASSERT_TRUE(f.machine.registerState(a));
  ASSERT_TRUE(f.machine.registerState(b));
  // Moves off the first state on purpose; if A were still current, a refused registration that
  // reset the current state would go unnoticed.
  f.machine.setInitialState(b);
  EXPECT_FALSE(f.machine.registerState(other_a));
  EXPECT_EQ(f.machine.registeredState("A"), a);
  EXPECT_EQ(f.machine.registeredStateCount(), 2u);
  EXPECT_EQ(f.machine.currentState(), b);
  EXPECT_TRUE(f.journal.lines().empty());
}

TEST(StateMachine, StartAsksTheParentWhenTheStateDoesNotHandleEntering) {
  for (bool handled : {false, true}) {
    Fixture f;
    auto parent = f.make("P"), child = f.make("S");
    parent->addSubState(child);
    f.answers["S enter"] = handled;
    // Neither state is registered; a state can be current without that.
    f.machine.setInitialState(child);
    f.machine.start();
    // When S handles entering, P is not asked; when it does not, P hears it after S.
    Lines expected = handled ? Lines{"S enter", "marker"} : Lines{"S enter", "P enter", "marker"};
    EXPECT_EQ(f.settle(), expected) << "handled " << handled;
  }
}

TEST(StateMachine, UnhandledEventGoesToTheParentOnlyAndNeverFurther) {
  Fixture f;
  auto top = f.make("G"), parent = f.make("P"), child = f.make("S");
  top->addSubState(parent);
  parent->addSubState(child);
  f.answers["S event"] = false;
  f.answers["P event"] = false;  // unhandled by the parent too: the grandparent still hears nothing
  f.machine.setInitialState(child);
  f.machine.onEvent(1);
  EXPECT_EQ(f.settle(), (Lines{"S event 1", "P event 1", "marker"}));

  // A second machine shows the handled case, together with the entry logged for an event. That
  // entry has the number but not the payload.
  Fixture g;
  auto handler = g.make("H");
  g.machine.setInitialState(handler);
  g.answers["H event"] = true;
  g.machine.onEvent(7, std::string("payload"));
  EXPECT_EQ(g.settle(), (Lines{"H event 7", "marker"}));
  Lines logged = g.log.contents();
  ASSERT_GE(logged.size(), 1u);
  EXPECT_EQ(logged[0], "V StateMachine state H handle event 7");
}

TEST(StateMachine, EventsCarryTheirObjectAndExtra) {
  Fixture f;
  std::vector<std::pair<std::string, int>> got;
  auto s = KSState::stateWithName(
      "S", nullptr,
      [&](KSStateMachine&, int64_t e, const std::any& object, const std::any& extra) {
        if (e == kMarker) {
          f.journal.add("marker");
        } else {
          // Written on the machine's thread without a lock of its own. The test reads it after
          // settle, and the marker comes later in the same queue.
          got.emplace_back(std::any_cast<std::string>(object), std::any_cast<int>(extra));
        }
        return true;
      },
      nullptr);
  f.machine.setInitialState(s);
  f.machine.onEvent(3, std::string("where"), 42);
  f.settle();
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"where", 42}}));
}

TEST(StateMachine, SwitchLeavesEntersAndAsksParentsOfUnhandledCallbacks) {
  struct Case {
    bool leave_handled, enter_handled;
    Lines expected;
  };
  // Each flag decides about one parent: with leave unhandled and enter handled, PA hears the leave
  // between A and B, and PB hears nothing.
  const Case cases[] = {
      {true, true, {"A event 1", "A leave", "B enter", "marker"}},
      {false, true, {"A event 1", "A leave", "PA leave", "B enter", "marker"}},
      {true, false, {"A event 1", "A leave", "B enter", "PB enter", "marker"}},
      {false, false, {"A event 1", "A leave", "PA leave", "B enter", "PB enter", "marker"}},
  };
  for (const Case& k : cases) {
    Fixture f;
    auto pa = f.make("PA"), pb = f.make("PB"), b = f.make("B");
    // The switch happens inside the event's handler, so leave and enter lines directly follow "A
    // event 1".
    auto a = f.make("A", [&](KSStateMachine& m, int64_t, const std::any&) {
      m.switchTo(b);
      return true;
    });
    pa->addSubState(a);
    pb->addSubState(b);
    f.answers["A leave"] = k.leave_handled;
    f.answers["B enter"] = k.enter_handled;
    f.machine.setInitialState(a);
    f.machine.onEvent(1);
    EXPECT_EQ(f.settle(), k.expected) << k.leave_handled << k.enter_handled;
    EXPECT_EQ(f.machine.currentState(), b);
    Lines logged = f.log.contents();
    // In order: event 1, leave A, to B, and the marker handled by B.
    ASSERT_EQ(logged.size(), 4u);  // two events handled, leave and to
    EXPECT_EQ(logged[1], "V StateMachine leave state A ");
    EXPECT_EQ(logged[2], "V StateMachine to state B ");
  }
}

TEST(StateMachine, DeferredEventsRunInOrderAfterTheSwitchingTask) {
  Fixture f;
  auto c = f.make("C");
  // B's part of the script: 10 puts 30 aside while the replay is under way, and 40 moves on to C,
  // which releases it.
  auto b = f.make("B", [&](KSStateMachine& m, int64_t e, const std::any&) {
    if (e == 10) m.deferEvent(30);  // deferred while replaying: waits for the next change
    if (e == 40) m.switchTo(c);
    return true;
  });
  auto a = f.make("A", [&](KSStateMachine& m, int64_t e, const std::any&) {
    if (e == 1 || e == 2) {
      // Events 1 and 2 are put aside as 10 and 20, so a replayed event can be told from the one
      // that deferred it.
      m.deferEvent(e * 10, std::string("x"));
    } else if (e == 3) {
      m.switchTo(b);
      f.journal.add("switch task ends");
    }
    return true;
  });
  f.machine.setInitialState(a);
  f.machine.onEvent(1);
  f.machine.onEvent(2);
  EXPECT_EQ(f.settle(), (Lines{"A event 1", "A event 2", "marker"}));
  EXPECT_EQ(f.machine.deferredEventCount(), 2u);

  f.machine.onEvent(3);
  // Waits for the last replayed line, not for a marker: a marker posted now could be queued before
  // the switch runs and so land ahead of 10 and 20. "switch task ends" before "B event 10" shows
  // that the replay is queued, not run inside the switch.
  EXPECT_EQ(f.journal.wait_for("B event 20"),
            (Lines{"A event 1", "A event 2", "marker", "A event 3", "A leave", "B enter",
                   "switch task ends", "B event 10", "B event 20"}));
  f.settle();
  // This is 30, deferred after the switch had already taken its events.
  EXPECT_EQ(f.machine.deferredEventCount(), 1u);

  // An ordinary event without a switch does not release it.
  f.machine.onEvent(5);
  Lines later = f.settle();
  EXPECT_EQ(std::count(later.begin(), later.end(), "B event 30"), 0);

  f.machine.onEvent(40);
  Lines last = f.journal.wait_for("C event 30");
  // The last four lines, from the event that switches to the event it released.
  EXPECT_EQ(Lines(last.end() - 4, last.end()),
            (Lines{"B event 40", "B leave", "C enter", "C event 30"}));
  EXPECT_EQ(f.machine.deferredEventCount(), 0u);
}

TEST(StateMachine, PushAndPopMoveAlongTheParentLinks) {
  Fixture f;
  auto top = f.make("G"), parent = f.make("P"), child = f.make("S"), stranger = f.make("X");
  top->addSubState(parent);
  parent->addSubState(child);
  f.machine.setInitialState(top);

  EXPECT_FALSE(f.machine.pushToSubstate(child));  // its parent is not current
  EXPECT_FALSE(f.machine.pushToSubstate(stranger));
  EXPECT_TRUE(f.journal.lines().empty());
  EXPECT_EQ(f.machine.currentState(), top);

  EXPECT_TRUE(f.machine.pushToSubstate(parent));
  EXPECT_TRUE(f.machine.pushToSubstate(child));
  EXPECT_EQ(f.machine.currentState(), child);
  // Read without settling, because push runs the enter callback before it returns. The parent is
  // not asked although both answer false.
  EXPECT_EQ(f.journal.lines(), (Lines{"P enter", "S enter"}));

  EXPECT_TRUE(f.machine.popSubstate(0));
  // Zero and negative counts succeed without a pop.
  EXPECT_TRUE(f.machine.popSubstate(-2));
  EXPECT_EQ(f.machine.currentState(), child);

  EXPECT_FALSE(f.machine.popSubstate(3));  // two ancestors: two pops, then none left
  EXPECT_EQ(f.machine.currentState(), top);
  // The two pops made before the failure stay made, and G, having no parent, is not left.
  EXPECT_EQ(f.journal.lines(), (Lines{"P enter", "S enter", "S leave", "P leave"}));
  EXPECT_FALSE(f.machine.popSubstate());

  // Callbacks that are absent are skipped; pushing and popping log nothing.
  auto quiet = KSState::stateWithName("Q", nullptr, nullptr, nullptr);
  top->addSubState(quiet);
  EXPECT_TRUE(f.machine.pushToSubstate(quiet));
  EXPECT_TRUE(f.machine.popSubstate(1));
  EXPECT_EQ(f.machine.currentState(), top);
  EXPECT_TRUE(f.log.contents().empty());
}

TEST(StateMachine, LoopOfParentsIsReportedAndNotMade) {
  Fixture f;
  auto a = f.make("A"), b = f.make("B"), c = f.make("C");
  // The search for a loop begins with the state itself, so this is the first of the two reports
  // expected below.
  a->addSubState(a);
  EXPECT_EQ(a->superState(), nullptr);
  a->addSubState(b);
  b->addSubState(c);
  c->addSubState(a);  // a is above c already
  EXPECT_EQ(a->superState(), nullptr);
  // The refused link left the existing ones as they were.
  EXPECT_EQ(c->superState(), b);
  EXPECT_EQ(f.log.contents(), (Lines{"F StateMachine state machine error, cycle sbuState",
                                     "F StateMachine state machine error, cycle sbuState"}));
}

TEST(StateMachine, EventsFromManyThreadsRunOneAtATimeInPostingOrder) {
  Fixture f;
  constexpr int kThreads = 4, kEach = 50;
  std::mutex mu;
  std::vector<std::vector<int>> seen(kThreads);
  int running = 0, overlaps = 0;
  auto s = KSState::stateWithName(
      "S", nullptr,
      [&](KSStateMachine&, int64_t e, const std::any& object, const std::any&) {
        // Event numbers 0 to 3 name the posting thread and index seen, so the marker has to be
        // answered before that.
        if (e == kMarker) {
          f.journal.add("marker");
          return true;
        }
        {
          std::lock_guard lock(mu);
          // The lock is released between counting in and counting out. Held throughout, it would
          // itself keep handlers apart, and an overlap could not show.
          if (++running > 1) ++overlaps;
          seen[e].push_back(std::any_cast<int>(object));
        }
        f.journal.add("event");
        std::lock_guard lock(mu);
        --running;
        return true;
      },
      nullptr);
  f.machine.setInitialState(s);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) f.machine.onEvent(t, i);
    });
  }
  // Joined before settling, so that the marker is queued behind all 200 events.
  for (auto& p : posters) p.join();
  f.settle();

  std::vector<int> in_order(kEach);
  for (int i = 0; i < kEach; ++i) in_order[i] = i;
  // Order is checked for each thread by itself, since how the four threads mix is left open.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], in_order) << "thread " << t;
  EXPECT_EQ(overlaps, 0);
  auto threads = f.journal.threads();
  EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()),
            static_cast<long>(threads.size()));  // all on the one queue thread
}

}  // namespace
