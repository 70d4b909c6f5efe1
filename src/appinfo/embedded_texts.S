// The texts and the icon compiled into the program, each as zentrova_<name>_begin/_end. The build
// defines ZENTROVA_<NAME>_FILE as the quoted path of each file and rebuilds this object when one of
// them changes.
#define EMBED(name, file)            \
  .section .rodata.zentrova_##name, "a", @progbits; \
  .balign 16;                        \
  .global zentrova_##name##_begin;   \
  .hidden zentrova_##name##_begin;   \
  zentrova_##name##_begin:           \
  .incbin file;                      \
  .global zentrova_##name##_end;     \
  .hidden zentrova_##name##_end;     \
  zentrova_##name##_end:             \
  .byte 0

EMBED(help, ZENTROVA_HELP_FILE)
EMBED(release_notes, ZENTROVA_RELEASE_NOTES_FILE)
EMBED(license, ZENTROVA_LICENSE_FILE)
EMBED(icon, ZENTROVA_ICON_FILE)
EMBED(window_icon, ZENTROVA_WINDOW_ICON_FILE)

.section .note.GNU-stack, "", @progbits
