# Sourced by the scripts: the head of a firmware image, stated once for all
# of them. The fields follow one another from offset 0: the header text,
# the description, the tile.
header=BRANTHEL_FIRMWARE_V00_01
description_width=40
tile_width=8256
tile_offset=$((${#header} + description_width))
