/* Switches in the longer forms of unoptimised and 32-bit position-independent
   code: a leaf routine (whose global offset table base is in eax), a switch
   nested in a case of another (reached only through the outer table), and
   one on a field of a structure. Compiled without headers:
     gcc -m32 -O0 -fPIC -fno-asynchronous-unwind-tables -c nested.c -o nested-O0-x86-pic.o
     gcc -m32 -O1 -fPIC -fno-asynchronous-unwind-tables -c nested.c -o nested-O1-x86-pic.o
     clang-14 -O0 -fPIC -fno-asynchronous-unwind-tables -c nested.c -o nested-clang-O0-pic.o
     clang-14 -O0 -fno-pic -fno-asynchronous-unwind-tables -c nested.c -o nested-clang-O0-nopic.o
     clang-14 -m32 -O0 -fPIC -fno-asynchronous-unwind-tables -c nested.c -o nested-clang-O0-x86-pic.o */
int g(int);

/* Calls nothing: 32-bit code keeps the table's base in eax. */
int leaf(int c) {
  switch (c) {
  case 3: return 1;
  case 4: return 4;
  case 5: return 9;
  case 6: return 16;
  case 7: return 25;
  case 8: return 36;
  case 9: return 49;
  default: return -1;
  }
}

/* The inner switch is entered only through a case of the outer one. */
int nested(int a, int b) {
  switch (a) {
  case 0:
    switch (b) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    case 4: return 5;
    default: return 0;
    }
  case 1: return g(2);
  case 2: return g(3);
  case 3: return g(4);
  case 4: return 9;
  default: return 7;
  }
}

struct node {
  int pad;
  int type;
};

/* The bound check compares the field the index is then loaded from. */
int by_type(struct node *p) {
  switch (p->type) {
  case 0: return g(10);
  case 1: return g(11) + 1;
  case 2: return g(12) * 3;
  case 3: return g(13) - 7;
  case 4: return g(g(14));
  case 5: return 44;
  case 6: return g(16) ^ 5;
  case 7: return g(17) + 9;
  default: return -1;
  }
}
