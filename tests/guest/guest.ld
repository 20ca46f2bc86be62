/* Test guests: one image loaded at 0x80010000, the entry code first, zero-filled data last.
   Anything not named here is an error (--orphan-handling=error), so no section can slip in
   unnoticed between the text and the data. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
  . = 0x80010000;
  __text_start = .;

  .text : {
    KEEP(*(.text.entry))
    *(.text.unlikely .text.unlikely.*)
    *(.text.startup .text.startup.*)
    *(.text.hot .text.hot.*)
    *(.text .text.*)
  }
  __text_end = .;

  /* Each ends on a word so that the image is whole words (strings end anywhere). */
  .rodata : { *(.rodata .rodata.*) . = ALIGN(4); }
  .data : { *(.data .data.*) . = ALIGN(4); }
  .sdata : { *(.sdata .sdata.*) . = ALIGN(4); }
  __image_end = .;

  /* crt0 zeroes whole words from __bss_start to __bss_end. */
  . = ALIGN(4);
  __bss_start = .;
  .sbss (NOLOAD) : { *(.sbss .sbss.* .scommon) }
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) }
  . = ALIGN(4);
  __bss_end = .;

  /* ELF bookkeeping that is never loaded. */
  .symtab 0 : { *(.symtab) }
  .strtab 0 : { *(.strtab) }
  .shstrtab 0 : { *(.shstrtab) }

  /DISCARD/ : {
    *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.pdr) *(.mdebug*) *(.comment)
    *(.gnu.attributes) *(.note*) *(.eh_frame*) *(.gcc_except_table*) *(.debug*)
    *(.rel.dyn) *(.rel.*) *(.got*) *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash)
  }
}
