/* What the CD-ROM file guest and its host oracle share: the files it reads, in the order of
   its result words, and how the words are laid out. */
#ifndef VELKO3_CD_FILES_H
#define VELKO3_CD_FILES_H

#define CD_FILE_COUNT 4
#define CD_FILE_NAMES {"EMPTY.BIN", "SMALL.TXT", "ONE.BIN", "LARGE.DAT"}
/* guest_results[i]: FNV-1a of file i; [CD_FILE_COUNT + i]: its size; then the flags. */
#define CD_RESULT_FLAGS (2 * CD_FILE_COUNT)
#define CD_FLAGS_EXPECTED 0xCD000000u

#define CD_FNV_BASIS 0x811C9DC5u
#define CD_FNV_PRIME 0x01000193u

#endif
