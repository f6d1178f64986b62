# The party activity record: whether the player's party runs, as the page
# last reported it; updates hold back while it does.
find_package(Threads REQUIRED)
qva_module(party_activity
  SOURCES party_activity.cpp
  DEPS qva_value Threads::Threads)
