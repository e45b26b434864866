# Lays out the main build's game data beside the sanitized game: a link in
# TO for every entry of FROM that is no program (the data folders, the
# engine configuration, the packs). The game starts in its own folder and
# reads its data from there, as a player's copy does.
file(GLOB entries RELATIVE ${FROM} ${FROM}/*)
foreach(entry ${entries})
  set(source ${FROM}/${entry})
  if(NOT IS_DIRECTORY ${source})
    file(READ ${source} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      continue()
    endif()
  endif()
  if(NOT EXISTS ${TO}/${entry})
    file(CREATE_LINK ${source} ${TO}/${entry} SYMBOLIC)
  endif()
endforeach()
