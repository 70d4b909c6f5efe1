// The open-source notices, as zentrova_oss_notices_begin/_end. Built twice: with
// ZENTROVA_OSS_NOTICES_FILE (the quoted path of the generated text) for every program, and without it
// (an empty text) for the link probe whose libraries the notices are generated from.
  .section .rodata.zentrova_oss_notices, "a", @progbits
  .balign 16
  .global zentrova_oss_notices_begin
  .hidden zentrova_oss_notices_begin
zentrova_oss_notices_begin:
#ifdef ZENTROVA_OSS_NOTICES_FILE
  .incbin ZENTROVA_OSS_NOTICES_FILE
#endif
  .global zentrova_oss_notices_end
  .hidden zentrova_oss_notices_end
zentrova_oss_notices_end:
  .byte 0

  .section .note.GNU-stack, "", @progbits
