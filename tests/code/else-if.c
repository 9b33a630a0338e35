/* An else-if chain: each else holds one if, written `} else if (...) {` at
   one depth.

   gcc -O0 -c else-if.c -o else-if.o */
void low(int), high(int), same(int), other(int), done(int);

void classify(int x, int y, int *p) {
  if (x < 0)
    low(x);
  else if (y > 10)
    high(y);
  else if (x == y)
    same(x);
  else if (p[x] & 4)
    same(y);
  else
    other(x + y);
  done(x);
  done(y);
  done(x * y);
  done(x - y);
}
