// Every command a host sends the effect, run under every failure the host can give, one at a
// time. The table lists each pair of command and failure where the failure is met, with the
// answer the effect must give; a failure that a command never meets leaves its answer as without
// it. A failure met but not listed fails the test, and so does a listed one that is not met, so
// the table stays the list of what the effect does with each failure. In every case the effect
// must give back each lock that yielded a block and no other, release each suite it acquired,
// hand out no handle when it fails and leave no handle behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/hostkit/DrawbotBackend.h"
#include "app/hostkit/Events.h"
#include "tests/e2e/E2eFixture.h"

namespace tarnu::e2e {
namespace {

using hostkit::DrawFn;

constexpr PF_Err kRefusal = 0x7A11;  // add_param, register_ui or PF_UpdateParamUI saying no
constexpr SPErr kDrawbotError = 0x7D0B;
const auto kSentinel = reinterpret_cast<PF_ArbitraryH>(std::uintptr_t{0x5E47});
constexpr PF_Rect kFrame{0, 0, 200, 140};
constexpr PF_Point kOnP1{70, 110};  // on the default curve's second control point
const Logo kLogo{32, 24, 8, 6, 18, 16};

Module effectModule() {
  static const Module module = Module::load(TARNU_MODULE_PATH);
  return module;
}

// One case: its own host, so every count starts at zero.
struct Bench {
  Host host;
  std::unique_ptr<EffectInstance> fx = std::make_unique<EffectInstance>(host, effectModule());
  hostkit::RecordingDrawbot drawbot;
  PF_EventExtra click{};            // the click a drag follows
  PF_ArbitraryH other = nullptr;    // a second curve, equal to the value
  std::vector<PF_ArbitraryH> made;  // handed out by the command, disposed of afterwards

  PF_Err arbitrary(PF_ArbParamsExtra extra) { return fx->arbitraryData(kCurve).callback(extra); }

  // A command that makes a curve hands out a handle on success and leaves the host's pointer as
  // it was on failure: never a null curve, never a handle it has disposed of.
  PF_Err handsOut(PF_Err err, PF_ArbitraryH out) {
    if (err != PF_Err_NONE) {
      EXPECT_EQ(out, kSentinel);
    } else if (out == nullptr || out == kSentinel) {
      ADD_FAILURE() << "success without a curve";
    } else {
      made.push_back(out);
    }
    return err;
  }

  PF_Err render(Depth depth) {
    const World layer = makeLogoLayer(kLogo, depth);
    World output(kLogo.width, kLogo.height, depth);
    return renderAt(*fx, &layer, output, 1);
  }
};

PF_ArbParamsExtra selector(PF_FunctionSelector which) {
  PF_ArbParamsExtra extra{};
  extra.which_function = which;
  return extra;
}

// The render reads the curve only when it is used.
void useTheCurveOnASmallGrid(Bench& b) {
  b.fx->setCheckbox(kUseCurve, true);
  b.fx->setPopup(kGridResolution, 1);
}

void makeOther(Bench& b) { ASSERT_EQ(b.fx->arbitraryData(kCurve).create(b.other), PF_Err_NONE); }

struct Command {
  const char* name;
  bool setUp;                           // global and parameter setup run first
  std::function<void(Bench&)> prepare;  // then this, before the failure is armed
  std::function<PF_Err(Bench&)> run;
};

const Command kCommands[] = {
    {"global setup", false, nullptr, [](Bench& b) { return b.fx->globalSetup(); }},
    {"params setup", false, [](Bench& b) { ASSERT_EQ(b.fx->globalSetup(), PF_Err_NONE); },
     [](Bench& b) { return b.fx->paramsSetup(); }},
    {"user changed param", true, [](Bench& b) { b.fx->setPopup(kPreset, 3); },
     [](Bench& b) { return b.fx->userChangedParam(kPreset); }},
    {"update params UI", true, nullptr, [](Bench& b) { return b.fx->updateParamsUi(); }},
    {"event draw", true, nullptr,
     [](Bench& b) {
       PF_EventExtra draw = hostkit::makeDrawEvent(kCurve, kFrame);
       const PF_Err err = b.fx->event(draw, &b.drawbot);
       EXPECT_EQ(draw.evt_out_flags, PF_EO_HANDLED_EVENT);
       return err;
     }},
    {"event click", true, nullptr,
     [](Bench& b) {
       PF_EventExtra click = hostkit::makeClickEvent(kCurve, kFrame, kOnP1);
       return b.fx->event(click);
     }},
    {"event drag", true,
     [](Bench& b) {
       b.click = hostkit::makeClickEvent(kCurve, kFrame, kOnP1);
       ASSERT_EQ(b.fx->event(b.click), PF_Err_NONE);
     },
     [](Bench& b) {
       PF_EventExtra drag = hostkit::makeDragEvent(b.click, PF_Point{120, 40});
       return b.fx->event(drag);
     }},
    {"event cursor", true, nullptr,
     [](Bench& b) {
       PF_EventExtra cursor = hostkit::makeCursorEvent(kCurve, kFrame, kOnP1);
       return b.fx->event(cursor);
     }},
    {"arbitrary NEW", true, nullptr,
     [](Bench& b) {
       PF_ArbitraryH out = kSentinel;
       PF_ArbParamsExtra extra = selector(PF_Arbitrary_NEW_FUNC);
       extra.u.new_func_params.arbPH = &out;
       const PF_Err err = b.arbitrary(extra);
       return b.handsOut(err, out);
     }},
    {"arbitrary DISPOSE", true, makeOther,
     [](Bench& b) {
       PF_ArbParamsExtra extra = selector(PF_Arbitrary_DISPOSE_FUNC);
       extra.u.dispose_func_params.arbH = b.other;
       const PF_Err err = b.arbitrary(extra);
       if (err == PF_Err_NONE) b.other = nullptr;
       return err;
     }},
    {"arbitrary COPY", true, nullptr,
     [](Bench& b) {
       PF_ArbitraryH out = kSentinel;
       PF_ArbParamsExtra extra = selector(PF_Arbitrary_COPY_FUNC);
       extra.u.copy_func_params.src_arbH = b.fx->arbitrary(kCurve);
       extra.u.copy_func_params.dst_arbPH = &out;
       const PF_Err err = b.arbitrary(extra);
       return b.handsOut(err, out);
     }},
    {"arbitrary FLAT_SIZE", true, nullptr,
     [](Bench& b) {
       A_u_long size = 0;
       PF_ArbParamsExtra extra = selector(PF_Arbitrary_FLAT_SIZE_FUNC);
       extra.u.flat_size_func_params.arbH = b.fx->arbitrary(kCurve);
       extra.u.flat_size_func_params.flat_data_sizePLu = &size;
       const PF_Err err = b.arbitrary(extra);
       EXPECT_EQ(size, 32u);
       return err;
     }},
    {"arbitrary FLATTEN", true, nullptr,
     [](Bench& b) {
       std::vector<std::uint8_t> buffer(32, 0xEE);
       PF_ArbParamsExtra extra = selector(PF_Arbitrary_FLATTEN_FUNC);
       extra.u.flatten_func_params.arbH = b.fx->arbitrary(kCurve);
       extra.u.flatten_func_params.buf_sizeLu = 32;
       extra.u.flatten_func_params.flat_dataPV = buffer.data();
       const PF_Err err = b.arbitrary(extra);
       // Written whole on success, untouched on failure.
       EXPECT_EQ(buffer == std::vector<std::uint8_t>(32, 0xEE), err != PF_Err_NONE);
       return err;
     }},
    {"arbitrary UNFLATTEN", true, nullptr,
     [](Bench& b) {
       const float stored[8] = {0.0f, 0.25f, 0.3f, 0.9f, 0.6f, 0.1f, 1.0f, 0.75f};
       PF_ArbitraryH out = kSentinel;
       PF_ArbParamsExtra extra = selector(PF_Arbitrary_UNFLATTEN_FUNC);
       extra.u.unflatten_func_params.buf_sizeLu = sizeof stored;
       extra.u.unflatten_func_params.flat_dataPV = stored;
       extra.u.unflatten_func_params.arbPH = &out;
       const PF_Err err = b.arbitrary(extra);
       return b.handsOut(err, out);
     }},
    {"arbitrary INTERP", true, makeOther,
     [](Bench& b) {
       PF_ArbitraryH out = kSentinel;
       PF_ArbParamsExtra extra = selector(PF_Arbitrary_INTERP_FUNC);
       extra.u.interp_func_params = {nullptr, b.fx->arbitrary(kCurve), b.other, 0.5, &out};
       const PF_Err err = b.arbitrary(extra);
       return b.handsOut(err, out);
     }},
    {"arbitrary COMPARE", true, makeOther,
     [](Bench& b) {
       auto result = static_cast<PF_ArbCompareResult>(42);
       PF_ArbParamsExtra extra = selector(PF_Arbitrary_COMPARE_FUNC);
       extra.u.compare_func_params = {nullptr, b.fx->arbitrary(kCurve), b.other, &result};
       const PF_Err err = b.arbitrary(extra);
       // The two are equal; unread, they are not known to be.
       EXPECT_EQ(result, err == PF_Err_NONE ? PF_ArbCompare_EQUAL : PF_ArbCompare_NOT_EQUAL);
       return err;
     }},
    {"render 8-bit", true, useTheCurveOnASmallGrid,
     [](Bench& b) { return b.render(Depth::Eight); }},
    {"render 16-bit", true, useTheCurveOnASmallGrid,
     [](Bench& b) { return b.render(Depth::Sixteen); }},
    {"about", true, nullptr, [](Bench& b) { return b.fx->about(); }},
};

struct Fault {
  std::string name;
  std::function<void(Bench&)> arm;
  std::function<long(Bench&)> answered;  // how often the host has answered with it so far
};

const char* const kSuites[] = {
    kPFParamUtilsSuite,     kPFANSISuite,           kPFHandleSuite,     kPFIterate8Suite,
    kPFIterate16Suite,      kPFEffectCustomUISuite, kPFAppSuite,        kDRAWBOT_DrawSuite,
    kDRAWBOT_SupplierSuite, kDRAWBOT_SurfaceSuite,  kDRAWBOT_PathSuite,
};

const DrawFn kDrawFns[] = {DrawFn::GetSupplier, DrawFn::GetSurface, DrawFn::NewPen,
                           DrawFn::NewBrush,    DrawFn::NewPath,    DrawFn::ReleaseObject,
                           DrawFn::PaintRect,   DrawFn::FillPath,   DrawFn::StrokePath,
                           DrawFn::MoveTo,      DrawFn::LineTo,     DrawFn::AddArc};

long drawbotFailures(Bench& b, DrawFn fn) {
  long n = 0;
  for (const hostkit::DrawCall& call : b.drawbot.calls(fn)) n += call.result == kDrawbotError;
  return n;
}

std::vector<Fault> everyFault() {
  std::vector<Fault> faults;
  for (int k = 1; k <= 2; ++k)
    faults.push_back({"allocation #" + std::to_string(k),
                      [k](Bench& b) { b.host.handles().failNthNewHandle(k); },
                      [](Bench& b) { return b.host.handles().counts().failedNewHandles; }});
  for (int k = 1; k <= 4; ++k)
    faults.push_back({"lock #" + std::to_string(k),
                      [k](Bench& b) { b.host.handles().failNthLock(k); },
                      [](Bench& b) { return b.host.handles().counts().failedLocks; }});
  for (const char* suite : kSuites) {
    auto refused = [suite](Bench& b) { return b.host.suites().counts(suite).refused; };
    faults.push_back({std::string(suite) + " refused",
                      [suite](Bench& b) { b.host.suites().failAcquire(suite); }, refused});
    faults.push_back({std::string(suite) + " null",
                      [suite](Bench& b) { b.host.suites().yieldNull(suite); }, refused});
  }
  for (const auto& [name, err] : {std::pair{"iterate cancel", PF_Err{PF_Interrupt_CANCEL}},
                                  std::pair{"iterate out of memory", PF_Err{4}}})
    faults.push_back({name, [e = err](Bench& b) { b.host.failNextIterates(e); },
                      [](Bench& b) { return b.host.iterateFaultsAnswered(); }});
  for (const DrawFn fn : kDrawFns)
    faults.push_back({"Drawbot " + std::string(hostkit::drawFnName(fn)),
                      [fn](Bench& b) { b.drawbot.failCall(fn, 1, kDrawbotError); },
                      [fn](Bench& b) { return drawbotFailures(b, fn); }});
  auto instanceFaults = [](Bench& b) { return long{b.fx->faultsAnswered()}; };
  for (const int k : {1, 40, 61})
    faults.push_back({"add_param #" + std::to_string(k),
                      [k](Bench& b) { b.fx->failAddParam(k, kRefusal); }, instanceFaults});
  faults.push_back(
      {"register_ui", [](Bench& b) { b.fx->failRegisterUi(kRefusal); }, instanceFaults});
  faults.push_back(
      {"PF_UpdateParamUI", [](Bench& b) { b.fx->failUpdateParamUi(kRefusal); }, instanceFaults});
  return faults;
}

// What each failure does to each command it meets. Without a row, a command answers as it does
// on a host that never fails, PF_Err_NONE.
std::map<std::pair<std::string, std::string>, PF_Err> expectedAnswers() {
  std::map<std::pair<std::string, std::string>, PF_Err> rows;
  auto row = [&](const char* command, const std::string& fault, PF_Err answer) {
    rows[{command, fault}] = answer;
  };
  // A suite refused or granted as null: the same to the effect.
  auto suite = [&](const char* command, const char* name, PF_Err answer) {
    row(command, std::string(name) + " refused", answer);
    row(command, std::string(name) + " null", answer);
  };
  auto locks = [&](const char* command, int first, int last, PF_Err answer) {
    for (int k = first; k <= last; ++k) row(command, "lock #" + std::to_string(k), answer);
  };

  // The default curve is left null when it cannot be made (lock #1, allocation #1); the host's
  // own copy of it into the value (allocation #2, locks #2 to #4) must succeed.
  row("params setup", "allocation #1", PF_Err_NONE);
  row("params setup", "allocation #2", PF_Err_OUT_OF_MEMORY);
  locks("params setup", 1, 1, PF_Err_NONE);
  locks("params setup", 2, 4, PF_Err_OUT_OF_MEMORY);
  suite("params setup", kPFHandleSuite, PF_Err_BAD_CALLBACK_PARAM);
  for (const char* k : {"add_param #1", "add_param #40", "add_param #61", "register_ui"})
    row("params setup", k, kRefusal);

  // Greying that does not reach the host loses nothing: it is sent again with the next change.
  suite("update params UI", kPFParamUtilsSuite, PF_Err_BAD_CALLBACK_PARAM);
  row("update params UI", "PF_UpdateParamUI", PF_Err_NONE);

  // A curve that cannot be read is drawn as the background alone; the first Drawbot error ends
  // the drawing and is the answer, but for MoveTo and LineTo, whose answers are not read.
  locks("event draw", 1, 1, PF_Err_NONE);
  for (const char* name : {kDRAWBOT_DrawSuite, kDRAWBOT_SupplierSuite, kDRAWBOT_SurfaceSuite,
                           kDRAWBOT_PathSuite, kPFEffectCustomUISuite})
    suite("event draw", name, PF_Err_BAD_CALLBACK_PARAM);
  for (const DrawFn fn : kDrawFns) {
    const bool read = fn != DrawFn::MoveTo && fn != DrawFn::LineTo;
    row("event draw", "Drawbot " + std::string(hostkit::drawFnName(fn)),
        read ? kDrawbotError : PF_Err_NONE);
  }

  // A pointer event on a curve that cannot be read is not taken: nothing changes.
  locks("event click", 1, 1, PF_Err_NONE);
  locks("event drag", 1, 1, PF_Err_NONE);
  suite("event drag", kPFAppSuite, PF_Err_BAD_CALLBACK_PARAM);
  locks("event cursor", 1, 1, PF_Err_NONE);

  for (const char* command : {"arbitrary NEW", "arbitrary COPY", "arbitrary INTERP"}) {
    row(command, "allocation #1", PF_Err_OUT_OF_MEMORY);
    suite(command, kPFHandleSuite, PF_Err_BAD_CALLBACK_PARAM);
  }
  locks("arbitrary NEW", 1, 1, PF_Err_OUT_OF_MEMORY);
  locks("arbitrary COPY", 1, 3, PF_Err_OUT_OF_MEMORY);
  locks("arbitrary FLATTEN", 1, 1, PF_Err_OUT_OF_MEMORY);
  row("arbitrary UNFLATTEN", "allocation #1", PF_Err_OUT_OF_MEMORY);
  locks("arbitrary UNFLATTEN", 1, 1, PF_Err_OUT_OF_MEMORY);
  locks("arbitrary INTERP", 1, 4, PF_Err_OUT_OF_MEMORY);
  locks("arbitrary COMPARE", 1, 2, PF_Err_OUT_OF_MEMORY);

  // A render whose curve cannot be read shades with the default curve. The frame goes through
  // iterate_generic in the 8-bit iterate suite at either depth; without that suite, an 8-bit
  // render has no iterate at all, a 16-bit one iterates pixel by pixel in its own suite.
  for (const char* command : {"render 8-bit", "render 16-bit"}) {
    locks(command, 1, 1, PF_Err_NONE);
    row(command, "iterate cancel", PF_Interrupt_CANCEL);
    row(command, "iterate out of memory", PF_Err_OUT_OF_MEMORY);
  }
  suite("render 8-bit", kPFIterate8Suite, PF_Err_BAD_CALLBACK_PARAM);
  suite("render 16-bit", kPFIterate8Suite, PF_Err_NONE);

  suite("about", kPFANSISuite, PF_Err_BAD_CALLBACK_PARAM);
  return rows;
}

TEST(HostFailures, EachCommandAnswersEachFailureAsTheTableSaysAndGivesBackWhatItTook) {
  const std::vector<Fault> faults = everyFault();
  auto expected = expectedAnswers();
  for (const Command& command : kCommands) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(command.name) + " under " + fault.name);
      const auto listed = expected.find({command.name, fault.name});
      {
        Bench b;
        if (command.setUp) {
          ASSERT_EQ(b.fx->setup(), PF_Err_NONE);
        }
        if (command.prepare) command.prepare(b);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const long answeredBefore = fault.answered(b);
        fault.arm(b);

        const PF_Err err = command.run(b);

        const bool met = fault.answered(b) > answeredBefore;
        if (listed == expected.end()) {
          EXPECT_FALSE(met) << "the failure is met but the table has no row for it";
          EXPECT_EQ(err, PF_Err_NONE);
        } else {
          EXPECT_TRUE(met) << "the table has a row for a failure the command does not meet";
          EXPECT_EQ(err, listed->second);
          expected.erase(listed);
        }
        EXPECT_EQ(b.host.handles().locksOutstanding(), 0);
        EXPECT_EQ(b.host.suites().outstanding(), 0);
        // A release the host refused leaves its object with the host.
        EXPECT_EQ(b.drawbot.live(), drawbotFailures(b, DrawFn::ReleaseObject));

        b.host.suites().clearFaults();
        b.host.handles().clearFaults();
        b.host.failNextIterates(PF_Err_NONE);
        b.fx->failUpdateParamUi(PF_Err_NONE);
        if (b.other) b.made.push_back(b.other);
        for (PF_ArbitraryH handle : b.made)
          EXPECT_EQ(b.fx->arbitraryData(kCurve).dispose(handle), PF_Err_NONE);
        b.fx.reset();
        EXPECT_EQ(b.host.handles().liveCount(), 0u);
        EXPECT_EQ(b.host.diagnostics().messages(), std::vector<std::string>{});
      }
    }
  }
  for (const auto& [pair, answer] : expected)
    ADD_FAILURE() << "a row for a command or failure that does not exist: " << pair.first
                  << " under " << pair.second;
}

}  // namespace
}  // namespace tarnu::e2e
