#pragma once
// Session groups: a group names saved sessions that are connected together and get the same
// requests. Here are the records, the context's group list, the checks the saved sessions and
// their commands make, connecting a group member by member, its state, listing and deleting;
// sending to a group and the group command sit with the command layer (quarn_group_cmd.h).

#include <cstdint>

#include "dlq.h"
#include "help_text.h"
#include "procdefs.h"
#include "status.h"

struct server_cb_t;
struct session_cb_t;

inline constexpr uint32_t QRN_GROUP_RECONNECT_INTERVAL = 30;
inline constexpr uint32_t QRN_GROUP_RECONNECT_TRIES = 5;

// One member: a saved-session name.
struct group_member_t {
    dlq_hdr_t qhdr;
    xmlChar *name;  // owned
};

struct group_cfg_t {
    dlq_hdr_t qhdr;
    xmlChar *name;  // owned; unique in the list
    // Members may be missing: their saved sessions may be deleted, and with lost_ok removed
    // while the group is active.
    boolean missing_ok;
    // With lost_ok, a member may be connected on its own.
    boolean missing_connect_ok;
    boolean lost_ok;
    uint32_t reconnect_interval;
    uint32_t reconnect_tries;
    dlq_hdr_t memberQ;  // group_member_t, owned
    uint32_t connecting;
    uint32_t connected_cnt;
    // Members added while their saved session existed.
    uint32_t number_of_sessions;
    dlq_hdr_t varQ;  // qmx_var_t, owned: the group's variables
};

// A new group with the defaults (flags off, interval 30, tries 5) and empty queues; null with
// 306 without a name, 3 when memory runs out.
group_cfg_t *group_new(const xmlChar *name, status_t *res);
// Frees the members, the variables, the name and the record; null is ignored.
void free_group(group_cfg_t *group);

// The context's group list, empty with no current group (when the context is made), and freed
// with every group (when it goes). Saved sessions lose their reference to a freed group.
void init_group_list(server_cb_t *server_cb);
void free_group_list(server_cb_t *server_cb);

// The group of that name, or null.
group_cfg_t *find_group_cfg(server_cb_t *server_cb, const xmlChar *name);
group_cfg_t *find_group_cfg_in_list(dlq_hdr_t *groupQ, const xmlChar *name);
// The member record of that name, or null.
group_member_t *find_group_member(group_cfg_t *group, const xmlChar *name);
// The first group in list order with a member of that name, or null.
group_cfg_t *find_group_for_this_session(server_cb_t *server_cb, const xmlChar *name);

// Appends a member with a copy of the name (3 when out of memory); when the context has a saved
// session of that name, it now belongs to this group and the group counts it.
status_t group_add_a_session(server_cb_t *server_cb, group_cfg_t *group, const xmlChar *name);

// Whether at least one member has a session record and every member that has one is connected.
boolean group_is_active(server_cb_t *server_cb, group_cfg_t *group);
// 0 not connected, 1 partially, 2 fully connected; the connected count is stored on the way.
uint32_t get_group_state(server_cb_t *server_cb, group_cfg_t *group);

// 0 when the saved session may be deleted, else 323: its group is active, or it has a group that
// does not allow missing members.
status_t check_session_cfg_delete(server_cb_t *server_cb, const xmlChar *name);
// Whether the saved session may be started on its own: 258 for an unknown one, 323 for a member
// of a group that does not allow it (a group of one always does).
status_t check_session_connect_in_group(server_cb_t *server_cb, const xmlChar *name);
// 258 for an unknown saved session, 323 for a member of a group, else 0.
status_t check_session_in_group(server_cb_t *server_cb, const xmlChar *name);
// Whether the command line may run on the session: 258 without a record or saved session, 323
// for "close-session" and "get-locks" on a group member, else 0.
status_t check_group_command(server_cb_t *server_cb, const xmlChar *line, session_cb_t *session_cb);

// The connected record of the first member, in member order, that has one; null for none.
session_cb_t *find_group_session_cb(server_cb_t *server_cb, group_cfg_t *group);
// Makes the named group the record's saved session's group and the context's current group;
// 225 with an error line for an unknown name.
status_t set_session_group(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name);

// Removes the first member of that name and no longer counts it; nothing when there is none.
void free_session_from_group(group_cfg_t *group, const xmlChar *name);
// Whether the saved session may join the group: 306 for no name or no saved session of that
// name, 224 when it is a member already, else 0.
status_t check_group_add_session(server_cb_t *server_cb, group_cfg_t *group, const xmlChar *name);

// Makes the group current and starts its first member that is neither connected nor starting;
// the start's status. 0 when every member is connected or one is still starting.
status_t connect_group(server_cb_t *server_cb, group_cfg_t *group);
// On each state pass: the current group, while it is connecting, starts its next member.
status_t continue_group_connect(server_cb_t *server_cb);
// Whether a group is being connected, so that the state pass has members to start; read without
// the API lock.
bool group_connect_pending(void);
// Sets the current group's connecting flag; the current group, or null.
group_cfg_t *set_current_group_connecting(server_cb_t *server_cb, boolean flag);
// Counts a member's session in (connected 1) or out of its group; 258 without a record or its
// saved session.
status_t update_group_session_count(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t connected);

// Deletes the group: 225 for an unknown one, 274 while any member is connected.
status_t do_group_delete(server_cb_t *server_cb, const xmlChar *name);
// Lists the group: its state, in full mode its settings and counts, and unless brief whether
// each member is connected.
void show_group(server_cb_t *server_cb, group_cfg_t *group, help_mode_t mode);
