/* What the XA playing guest and its host test share: the request the host leaves in the
   scratchpad before the run (one word each), and the result of a stream played without fault. */
#ifndef VELKO3_CD_XA_H
#define VELKO3_CD_XA_H

#define XA_REQUEST_ADDRESS 0x1F800000u
#define XA_REQUEST_LBA 0      /* first sector of the stream */
#define XA_REQUEST_MODE 1     /* the Setmode byte */
#define XA_REQUEST_FILE 2     /* the Setfilter file and channel */
#define XA_REQUEST_CHANNEL 3
#define XA_REQUEST_VBLANKS 4  /* how long to play */

#define XA_PLAYED 0x5A000000u

#endif
