/* An object with data and no code: an archive member with no routine.

   gcc -O0 -c no-code.c -o no-code.o */
int table[4] = {1, 2, 3, 4};
