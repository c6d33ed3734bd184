/* The reference recording's archive, perfect.zip, included byte for byte in the program image.
   SORNEL_RECORDING_ZIP_PATH is the archive's path as a string literal, set by recording.cmake. */

    .section .rodata.sornel_recording, "a", @progbits
    .balign 16
    .global sornel_recording_zip_start
    .hidden sornel_recording_zip_start
    .type sornel_recording_zip_start, @object
sornel_recording_zip_start:
    .incbin SORNEL_RECORDING_ZIP_PATH
    .global sornel_recording_zip_end
    .hidden sornel_recording_zip_end
sornel_recording_zip_end:
    .size sornel_recording_zip_start, sornel_recording_zip_end - sornel_recording_zip_start

/* The included bytes are data, not code: no executable stack. */
    .section .note.GNU-stack, "", @progbits
