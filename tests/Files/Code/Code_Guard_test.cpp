// The built-in guard on its own: a release waits for the outermost guard, runs in the order asked,
// picks up releases that releases ask for, and runs at once when no guard is up.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Guard.h"

namespace Code_Guard_test {

namespace {

std::vector<std::string> s_log;

struct Record {
    std::string name;
    Record* child = nullptr;  // released when this one is
    ~Record() {
        s_log.push_back(name);
        Guard_Delete(child);
    }
};

TEST(CodeGuard, ReleasesWaitForTheOutermostGuardAndRunInOrder) {
    struct Case {
        int depth;                         // guards up when the records are released
        std::vector<std::string> atOnce;   // freed by the release calls themselves
    };
    const Case cases[] = {{0, {"a", "a.1", "b"}}, {1, {}}, {3, {}}};
    for (const Case& c : cases) {
        s_log.clear();
        {
            std::vector<BuiltinGuard*> guards;
            for (int i = 0; i < c.depth; ++i) {
                guards.push_back(new BuiltinGuard);
                Guard_Hold();  // each has resolved a record
            }
            EXPECT_EQ(Guard_Active(), c.depth > 0);
            Guard_Delete(new Record{"a", new Record{"a.1"}});
            Guard_Delete(new Record{"b"});
            EXPECT_EQ(s_log, c.atOnce) << "depth " << c.depth;
            EXPECT_EQ(Guard_Pending(), c.depth > 0 ? 2 : 0);
            // Inner guards ending free nothing: a built-in below may still hold the records.
            while (guards.size() > 1) {
                delete guards.back();
                guards.pop_back();
                EXPECT_EQ(s_log, c.atOnce);
            }
            for (BuiltinGuard* g : guards) delete g;
        }
        // The child a deferred release frees is freed in the same pass, after those asked for before it.
        const std::vector<std::string> freed =
            c.depth > 0 ? std::vector<std::string>{"a", "b", "a.1"} : std::vector<std::string>{"a", "a.1", "b"};
        EXPECT_EQ(s_log, freed) << "depth " << c.depth;
        EXPECT_EQ(Guard_Pending(), 0);
        EXPECT_FALSE(Guard_Active());
    }
}

TEST(CodeGuard, AGuardLeftByAnExceptionStillFrees) {
    s_log.clear();
    try {
        BuiltinGuard guard;
        Guard_Hold();
        Guard_Delete(new Record{"thrown past"});
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(s_log, std::vector<std::string>{"thrown past"});
    EXPECT_FALSE(Guard_Active());
}

// A record of a table: only the guard frees it.
class TableRecord : public GuardedRecord {
public:
    explicit TableRecord(std::string n) : name(std::move(n)) {}
    std::string name;

protected:
    ~TableRecord() override { s_log.push_back(name); }
};
static_assert(kGuardedRecord<TableRecord>);
static_assert(!kGuardedRecord<Record>);

TEST(CodeGuard, OnlyABuiltInThatResolvedARecordHoldsFreesBack) {
    // A built-in that resolved nothing (a sort running its comparator, script_execute) holds nothing
    // across the script it runs: a record that script frees goes at once. Once a built-in has resolved
    // a record, frees wait for it, whatever runs inside it.
    s_log.clear();
    {
        BuiltinGuard sort;
        EXPECT_FALSE(Guard_Active());
        Guard_Destroy(new TableRecord("freed by the comparator"));
        EXPECT_EQ(s_log, std::vector<std::string>{"freed by the comparator"});
        TableRecord* held = new TableRecord("held");
        {
            BuiltinGuard holder;
            EXPECT_EQ(Guard_Resolved(held), held);
            EXPECT_TRUE(Guard_Active());
            {
                BuiltinGuard inner;  // resolves nothing, but the holder below it still holds
                Guard_Destroy(held);
                Guard_Destroy(new TableRecord("freed under a holder"));
            }
            EXPECT_EQ(s_log.size(), 1u);
        }
        EXPECT_EQ(s_log, (std::vector<std::string>{"freed by the comparator", "held", "freed under a holder"}));
        EXPECT_FALSE(Guard_Active());
        // A look-up that found nothing holds nothing.
        {
            BuiltinGuard missed;
            EXPECT_EQ(Guard_Resolved<TableRecord>(nullptr), nullptr);
            EXPECT_FALSE(Guard_Active());
        }
    }
    // A built-in that uses what it resolves only before the script it runs (instance creation) holds
    // nothing across that script.
    {
        BuiltinGuard creator;
        Guard_HoldsNothing();
        TableRecord* sprite = new TableRecord("resolved before the event");
        EXPECT_EQ(Guard_Resolved(sprite), sprite);
        EXPECT_FALSE(Guard_Active());
        Guard_Destroy(sprite);
        EXPECT_EQ(s_log.back(), "resolved before the event");
    }
    // Outside every built-in a resolve holds nothing (native walks use Held).
    EXPECT_EQ(Guard_Resolved<TableRecord>(nullptr), nullptr);
    EXPECT_FALSE(Guard_Active());
}

}  // namespace

}  // namespace Code_Guard_test
