/* A program of functions of many shapes, for the checks of the routines found
   in it once stripped: static and global functions, recursion, a switch,
   loops, calls through a table of pointers only, a function that never
   returns, a variadic one, tail calls and a cold path. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int depth_limit = 12;

/* Callers need no return after a call: noreturn tells the compiler that control never comes back,
   and exit ends the program with status 3. */
__attribute__((noreturn, noinline)) static void fail(const char *what) {
  fprintf(stderr, "discovery: %s\n", what);
  exit(3);
}

__attribute__((noinline)) static long fibonacci(int n) {
  if (n < 0)
    fail("negative");
  return n < 2 ? n : fibonacci(n - 1) + fibonacci(n - 2);
}

__attribute__((noinline)) int classify(int c) {
  switch (c) {
  case 'a': return 1;
  case 'b': return 4;
  case 'c': return 9;
  case 'd': return 16;
  case 'e': return 25;
  case 'f': return 36;
  case 'g': return 49;
  default: return -1;
  }
}

__attribute__((noinline)) static int add(int a, int b) { return a + b; }
__attribute__((noinline)) static int sub(int a, int b) { return a - b; }
__attribute__((noinline)) static int mul(int a, int b) { return a * b; }
__attribute__((noinline)) static int quot(int a, int b) {
  if (__builtin_expect(b == 0, 0))
    fail("division by zero");
  return a / b;
}

static int (*const operations[])(int, int) = {add, sub, mul, quot};

/* which is unsigned, so the remainder is 0 to 3 and stays inside the table for every argument.
   With 1 it selects sub. */
__attribute__((noinline)) int apply(unsigned which, int a, int b) {
  return operations[which % 4](a, b);
}

/* Nothing checks count against the arguments: the caller must pass at least that many, all of type
   int. */
__attribute__((noinline)) int sum(int count, ...) {
  va_list list;
  va_start(list, count);
  int total = 0;
  for (int i = 0; i < count; ++i)
    total += va_arg(list, int);
  va_end(list);
  return total;
}

__attribute__((noinline)) static void reverse(char *text) {
  size_t n = strlen(text);
  /* Each step swaps a pair from the two ends. The middle character of an odd length stays put, and
     an empty text takes no step. */
  for (size_t i = 0; i < n / 2; ++i) {
    char c = text[i];
    text[i] = text[n - 1 - i];
    text[n - 1 - i] = c;
  }
}

__attribute__((noinline)) static int count_words(const char *text) {
  int words = 0, inside = 0;
  for (; *text; ++text) {
    if (*text == ' ' || *text == '\t' || *text == '\n') {
      inside = 0;
    } else if (!inside) {
      inside = 1;
      ++words;
    }
  }
  return words;
}

/* Called with level 0, it takes 13 steps at a limit of 12. From value 1 it runs 4, 2, 1 in a cycle
   and returns 4. */
__attribute__((noinline)) static int walk(int level, int value) {
  if (level > depth_limit)
    return value;
  if (value & 1)
    return walk(level + 1, value * 3 + 1);
  return walk(level + 1, value / 2);
}

__attribute__((noinline)) static void sort(int *values, int n) {
  for (int i = 1; i < n; ++i) {
    int v = values[i], j = i - 1;
    while (j >= 0 && values[j] > v) {
      values[j + 1] = values[j];
      --j;
    }
    values[j + 1] = v;
  }
}

__attribute__((noinline)) static int tail(int x) { return classify(x + 'a'); }

int main(int argc, char **argv) {
  char text[64] = "stripped programs hide their names";
  int values[] = {5, 3, 9, 1, 7};
  if (argc > 1)
    snprintf(text, sizeof text, "%s", argv[1]);
  reverse(text);
  sort(values, 5);
  long f = fibonacci(argc + 10);
  int total = sum(3, values[0], values[4], count_words(text));
  /* Without arguments argc is 1: sum gives 1 + 9 + 5 words = 15, apply subtracts 3 for 12, walk
     gives 4 and classify('b') gives 4, so total is 35. */
  total += apply((unsigned)argc, total, 3) + walk(0, argc) + tail(argc);
  printf("%s %ld %d\n", text, f, total);
  return total > 1000 ? 1 : 0;
}
