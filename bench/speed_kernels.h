/* The kernels of speed_kernels.c, which is built as a guest and natively. Valid C and C++. */
#ifndef VELKO3_SPEED_KERNELS_H
#define VELKO3_SPEED_KERNELS_H

#ifdef __cplusplus
extern "C" {
#endif

enum speed_kernel_id {
    SPEED_CRC32,   /* table CRC-32 over 4 KB: loads, shifts, xor */
    SPEED_SORT,    /* quicksort of 1,024 ints: compares, branches, stores */
    SPEED_MATRIX,  /* 16 x 16 integer matrix product: mult and mflo */
    SPEED_FIB,     /* doubly recursive Fibonacci: calls and returns */
    SPEED_VM,      /* a bytecode loop over a jump-table switch */
    SPEED_CALLS,   /* calls through a table of function pointers */
    SPEED_SIEVE,   /* a byte sieve over 8 KB: byte stores in strided loops */
    SPEED_LISTS,   /* singly linked lists: sorted insertion, reversal, traversal */
    SPEED_COMPARE, /* records sorted through a comparator passed as a function pointer */
    SPEED_FORMAT,  /* formatted printing of numbers and strings into a buffer */
    SPEED_KERNEL_COUNT
};

unsigned speed_kernel(unsigned kernel, unsigned repetitions);

#ifdef __cplusplus
}
#endif

#endif
