# The installer's fixed names and its messages as shell variables, read from
# the header that holds them for the code (install/install_names.h):
# NAME_FIRST_PATCH, NAME_TEMPORARY, TEXT_INSTALL_DONE and the others, \n taken
# as a line break; NAME_SIDE_FILES, the side files in copying order. Sourced.
while read -r name value; do
  value=${value#\"}
  value=${value%\"}
  printf -v "$name" '%b' "$value"
done < <(sed -n 's/^#define \([A-Z_0-9]*\) \(".*"\)$/\1 \2/p' \
  "$(dirname "${BASH_SOURCE[0]}")/../install/install_names.h")
NAME_SIDE_FILES=("$NAME_SIDE_FILE_1" "$NAME_SIDE_FILE_2" "$NAME_SIDE_FILE_3" "$NAME_SIDE_FILE_4")
