// File-local helpers the next source reaches without calling them by name, a macro the header
// defines otherwise, and a using-directive of a namespace of ours.
namespace ours {
int Base();
}  // namespace ours

namespace {
int Twice(int v) { return v * 2; }
int Halve(int v) { return v / 2; }
int Apply(int (*f)(int), int v) { return f(v); }
}  // namespace

#define LIMIT 8
using namespace ours;

int FirstValue() { return Apply(Twice, 1) + Halve(2) + Base(); }
