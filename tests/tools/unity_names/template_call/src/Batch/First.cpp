// A file-local template helper.
namespace {
template <typename T>
T Convert(double v) {
    return T(v);
}
}  // namespace

int FirstValue() { return Convert<int>(1.5); }
