/* count: writes the lines, words and characters of standard input, as wc
   does, or "empty" when there are none. */
#include <stdio.h>

int main(void) {
  long lines = 0, words = 0, chars = 0;
  int in_word = 0, c;
  while ((c = getchar()) != EOF) {
    switch (c) {
    case '\n':
      lines++;
      in_word = 0;
      break;
    case ' ':
    case '\t':
      in_word = 0;
      break;
    default:
      if (!in_word)
        words++;
      in_word = 1;
    }
    chars++;
  }
  if (chars == 0)
    puts("empty");
  else
    printf("%ld %ld %ld\n", lines, words, chars);
  return 0;
}
