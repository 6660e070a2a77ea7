-- Run by ardour7-lua from tools/ardour/session_restore.sh: opens the snapshot
-- AH_SNAPSHOT of the session in AH_SESSION_DIR and saves it, untouched, as
-- AH_SAVE_AS (what the plug-in hands Ardour after restoring its state).
local dir      = assert(os.getenv("AH_SESSION_DIR"), "AH_SESSION_DIR unset")
local snapshot = assert(os.getenv("AH_SNAPSHOT"), "AH_SNAPSHOT unset")
local save_as  = assert(os.getenv("AH_SAVE_AS"), "AH_SAVE_AS unset")

assert(AudioEngine:set_backend("None (Dummy)", "", "Silence"), "no Dummy backend")
assert(load_session(dir, snapshot), "could not open " .. dir .. " / " .. snapshot)
assert(not Session:route_by_name("stereo"):nth_plugin(0):isnil(), "no plug-in on the stereo track")
ARDOUR.LuaAPI.usleep(1000000)
Session:save_state(save_as, false, false, false, false, false)
print("AH saved " .. save_as)
close_session()
