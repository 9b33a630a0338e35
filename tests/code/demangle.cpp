// A C++ routine that calls others by their mangled names: with -C the code
// view names the routine and its callees demangled.
namespace shapes {
int area(int width, int height);
int scaled(int value, int factor);

int total(int count) {
  int sum = 0;
  for (int i = 0; i < count; ++i)
    sum += i % 3 == 0 ? area(i, count) : scaled(i, 2);
  return sum;
}
} // namespace shapes
