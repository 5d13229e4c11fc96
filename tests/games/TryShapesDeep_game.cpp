// Try statements three deep, laid out as compiled games lay out a finally block (its unwinder entry
// ends the try block again and joins the code the path without an exception runs): every shape in
// every part of every shape, in every part of every shape, so a try statement sits in a finally
// block inside a catch, in a catch inside a finally, and so on. Beside them, finally blocks left by
// a jump (continue and break out of a loop) while they hold an exception, inside a try statement of
// their own, and a finally block whose code calls a function that throws. Run by vantle in the
// threaded and the plain loop; every case leaves the trace its statements mean.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "kit/TryShapes.h"

namespace TryShapesDeep_game {
namespace {

namespace shapes = kit::tryshapes;
using shapes::Block;
using shapes::Place;
using shapes::Shape;

std::string CallByName(const char* name, int argc) { return "call.i " + std::string(name) + ", " + std::to_string(argc) + "\n"; }

bool Fits(Shape shape, Place place) {
    return !(place == Place::kCatch && !shapes::HasCatch(shape)) && !(place == Place::kFinally && !shapes::HasFinally(shape));
}

struct DeepCase {
    Shape outer, middle, inner;
    Place outerPlace, middlePlace;
    bool innerCatchThrows;
    std::string Name() const {
        static const char* const names[] = {"catch", "finally", "catch+finally"};
        static const char* const places[] = {"body", "catch", "finally"};
        return std::string("try/") + names[int(inner)] + (innerCatchThrows ? " (catch throws)" : "") + " in the " +
               places[int(middlePlace)] + " of try/" + names[int(middle)] + " in the " + places[int(outerPlace)] +
               " of try/" + names[int(outer)];
    }
};

// A try statement of `shape` whose body marks `digit` and, when `inside` goes elsewhere, throws; the
// statement `inside` then the mark 7 go into the part `place`.
shapes::Statement Around(Shape shape, Place place, const std::string& local, int digit, const shapes::Statement& inside) {
    Block body = {shapes::Mark(digit)}, handler = {shapes::Mark(8)}, finally = {shapes::Mark(9)};
    Block& host = place == Place::kBody ? body : place == Place::kCatch ? handler : finally;
    host.push_back(inside);
    host.push_back(shapes::Mark(7));
    if (place != Place::kBody) body.push_back(shapes::Throw(6));
    handler.push_back(shapes::MarkLocal(local));
    return shapes::Try(shape, local, body, handler, finally);
}

Block Statements(const DeepCase& c) {
    Block innerHandler = {shapes::Mark(3), shapes::MarkLocal("e2")};
    if (c.innerCatchThrows) innerHandler.push_back(shapes::Throw(1));
    const shapes::Statement inner = shapes::Try(c.inner, "e2", {shapes::Mark(1), shapes::Throw(2)}, innerHandler, {shapes::Mark(4)});
    const shapes::Statement middle = Around(c.middle, c.middlePlace, "e3", 2, inner);
    const shapes::Statement outer = Around(c.outer, c.outerPlace, "e1", 5, middle);
    return {shapes::Try(Shape::kCatch, "e0", {outer}, {shapes::Mark(0), shapes::MarkLocal("e0")}, {})};
}

std::vector<DeepCase> AllDeepCases() {
    std::vector<DeepCase> cases;
    const Shape all[] = {Shape::kCatch, Shape::kFinally, Shape::kBoth};
    const Place places[] = {Place::kBody, Place::kCatch, Place::kFinally};
    for (Shape outer : all)
        for (Place outerPlace : places)
            for (Shape middle : all)
                for (Place middlePlace : places)
                    for (Shape inner : all)
                        for (bool throws : {false, true}) {
                            if (!Fits(outer, outerPlace) || !Fits(middle, middlePlace) || (throws && !shapes::HasCatch(inner))) continue;
                            cases.push_back({outer, middle, inner, outerPlace, middlePlace, throws});
                        }
    return cases;
}

std::string Check(const std::string& tag, const std::string& label, double expected) {
    return gamecode::Local("s") + gamecode::Num(expected) + "cmp.v.v eq\nbf bad" + tag + "\n" + games::Show(gamecode::Str(label + " ok")) +
           "b next" + tag + "\nbad" + tag + ":\n" +
           games::Show(gamecode::Add(gamecode::Str(label + " wrong "), gamecode::Call("string", {gamecode::Local("s")}))) + "next" +
           tag + ":\n";
}

std::string DeepCasesCode(const std::vector<DeepCase>& cases) {
    std::string code;
    for (size_t n = 0; n < cases.size(); ++n) {
        const std::string tag = "k" + std::to_string(n);
        shapes::Writer w{CallByName, '%', tag};
        double s = 0;
        std::vector<std::pair<std::string, int>> locals;
        int thrown = 0;
        const Block block = Statements(cases[n]);
        shapes::Evaluate(block, &s, &locals, &thrown);
        code += w.Num(0) + "pop.v.v local.s\n" + w.Write(block) + Check(tag, "case " + std::to_string(n), s);
    }
    return code;
}

class TryShapesDeepGame : public ::testing::TestWithParam<bool> {};

TEST_P(TryShapesDeepGame, EveryNestingThreeDeepLoadsAndRunsAsItsStatementsMean) {
    const std::vector<DeepCase> cases = AllDeepCases();
    kit::Package game = games::GameWithScripts(DeepCasesCode(cases), {});
    game.code[0].locals = 8;
    const games::GameResult run = games::RunWithLoop(game, GetParam());
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    for (size_t n = 0; n < cases.size(); ++n)
        EXPECT_TRUE(run.Has("case " + std::to_string(n) + " ok")) << cases[n].Name() << "\n" << run.output;
    EXPECT_FALSE(run.OutputContains("wrong")) << run.output;
}

// s = s * 10 + digit
std::string Step(int digit) { return "pushloc.v local.s\n" + games::Num(10) + "mul.v.v\n" + games::Num(digit) + "add.v.v\npop.v.v local.s\n"; }
std::string Hook(const std::string& catchAt, const std::string& finallyAt) {
    return "push.i " + finallyAt + "\nconv.i.v\npush.i " + catchAt + "\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n";
}
std::string Call0(const char* name) { return "call.i " + std::string(name) + ", 0\npopz.v\n"; }

// try { try/finally { for (i = 0; i < 3; i++) { try { 1; throw 2 } finally { 3; if (i == 1) break; else continue } } 5 }
// finally { 6 } 7 } catch (e) { 9 }: the break and the continues drop the exception the inner finally
// held, so the outer finally ends without one. Trace 1313567.
std::string JumpOutOfHeldFinally() {
    std::string s = games::Num(0) + "pop.v.v local.s\n" + games::Num(0) + "pop.v.v local.i\n";
    s += Hook("%jc0", "-1");
    s += Hook("-1", "%jfo");
    s += "jloop:\npushloc.v local.i\n" + games::Num(3) + "cmp.v.v lt\nbf jout\n";
    s += Hook("-1", "%jfi") + Step(1) + games::Num(2) + "call.i @@throw@@, 1\npopz.v\n" + Call0("@@try_unhook@@") + "b jji\n";
    s += "jfi:\npop.v.v local.x\n" + Call0("@@try_unhook@@");
    s += "jji:\n" + Step(3) + "pushloc.v local.i\n" + games::Num(1) + "add.v.v\npop.v.v local.i\n" + "pushloc.v local.i\n" +
         games::Num(2) + "cmp.v.v eq\nbt jout\nb jloop\n";
    s += "jout:\n" + Step(5) + Call0("@@try_unhook@@") + "b jjo\n";
    s += "jfo:\npop.v.v local.x\n" + Call0("@@try_unhook@@");
    s += "jjo:\n" + Step(6) + Call0("@@finish_finally@@") + Step(7) + Call0("@@try_unhook@@") + "b jjw\n";
    s += "jc0:\npop.v.v local.e0\n" + Step(9) + Call0("@@finish_catch@@");
    s += "jjw:\n" + Check("j", "jump case", 1313567);
    return s;
}

// try { try { 1; throw 2 } finally { 3; thrower() } 4 } catch (e) { 5; e }: the exception thrown by
// the function the finally block calls replaces the one it held. Trace 13 5 8 (the thrower throws 8).
std::string ThrowFromCalleeInFinally() {
    std::string s = games::Num(0) + "pop.v.v local.s\n";
    s += Hook("%tc0", "-1");
    s += Hook("-1", "%tfi") + Step(1) + games::Num(2) + "call.i @@throw@@, 1\npopz.v\n" + Call0("@@try_unhook@@") + "b tji\n";
    s += "tfi:\npop.v.v local.x\n" + Call0("@@try_unhook@@");
    s += "tji:\n" + Step(3) + games::CallScript(0) + "popz.v\n" + Call0("@@finish_finally@@") + Step(4) + Call0("@@try_unhook@@") +
         "b tjw\n";
    s += "tc0:\npop.v.v local.e0\n" + Step(5) + "pushloc.v local.s\n" + games::Num(10) +
         "mul.v.v\npushloc.v local.e0\nadd.v.v\npop.v.v local.s\n" + Call0("@@finish_catch@@");
    s += "tjw:\n" + Check("t", "callee case", 1358);
    return s;
}

TEST_P(TryShapesDeepGame, FinallyBlocksLeftByJumpsAndByACalleesThrow) {
    kit::Package game = games::GameWithScripts(JumpOutOfHeldFinally() + ThrowFromCalleeInFinally(),
                                               {{"thrower", games::Num(8) + "call.i @@throw@@, 1\npopz.v\n"}});
    game.code[0].locals = 8;
    const games::GameResult run = games::RunWithLoop(game, GetParam());
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("jump case ok")) << run.output;
    EXPECT_TRUE(run.Has("callee case ok")) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Loops, TryShapesDeepGame, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Plain" : "Threaded"; });

}  // namespace
}  // namespace TryShapesDeep_game
