/*
 * Keeps the groups of a server context in one list, each group owning the names of its members,
 * and works out a group's state by looking those names up again among the saved sessions and
 * session records. Because members are names, sessions can come and go without touching the group;
 * the saved session's group field and cur_group do point at a group and must not be used once it
 * is freed. Connecting is spread over several calls: connect_group starts at most one member, and
 * continue_group_connect calls it again until get_group_state reports 2.
 */
#include "quarn_group.h"

#include <atomic>
#include <string_view>

#include "log.h"
#include "qmx_mem.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "var_que.h"
#include "xml_util.h"

namespace {

// Whether a group waits for members to start; the state pass looks without the API lock.
std::atomic<bool> connect_pending{false};

// The member must already be off its queue, as both callers see to, because the queue link is
// freed with the record.
void free_member(group_member_t *member) {
    qmx_mem_free(member->name);
    qmx_mem_free(member);
}

// The member's record when it has a saved session and a record; null otherwise.
session_cb_t *member_record(server_cb_t *server_cb, const group_member_t *member) {
    // Both lookups must succeed: a session record whose saved session is gone counts as no record,
    // so the group checks pass over such a member.
    return find_session_cfg(server_cb, member->name) ? find_session_cb(server_cb, member->name) : nullptr;
}

// The saved session of that name, with the error line callers share when there is none.
session_cfg_t *known_session(server_cb_t *server_cb, const xmlChar *name) {
    session_cfg_t *cfg = find_session_cfg(server_cb, name);
    if (!cfg) {
        log_error("\nError: saved session '%s' not found\n", to_char(name));
    }
    return cfg;
}

}  // namespace

// The new group is in no list yet. The caller owns it until it enqueues it, and checks beforehand
// that the name is not taken.
group_cfg_t *group_new(const xmlChar *name, status_t *res) {
    QMX_RET_IF_MISSING(!res, nullptr);
    if (!name) {
        *res = ERR_MISSING_INDEX_COMPONENT;
        return nullptr;
    }
    auto *group = static_cast<group_cfg_t *>(qmx_mem_zalloc(sizeof(group_cfg_t)));
    if (!group) {
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    // Both queues are set up before the name is copied, because free_group drains them if that
    // copy fails. The flags and counts stay zero from the zeroed allocation.
    dlq_createSQue(&group->memberQ);
    dlq_createSQue(&group->varQ);
    group->reconnect_interval = QRN_GROUP_RECONNECT_INTERVAL;
    group->reconnect_tries = QRN_GROUP_RECONNECT_TRIES;
    if (!(group->name = xml_strdup(name))) {
        free_group(group);
        *res = ERR_INT_MALLOC_FAILED;
        return nullptr;
    }
    *res = NO_ERR;
    return group;
}

// Frees only what the group owns. The caller has to take the group off its list and make sure no
// saved session still points at it, since nothing here looks for such pointers.
void free_group(group_cfg_t *group) {
    QMX_VOID_QUIET_IF_MISSING(!group);
    // Taking each member off the queue before freeing it keeps the loop from reading a next link
    // out of freed memory.
    while (auto *member = dlq_dequeRec<group_member_t>(&group->memberQ)) {
        free_member(member);
    }
    var_clean_varQ(&group->varQ);
    qmx_mem_free(group->name);
    qmx_mem_free(group);
}

void init_group_list(server_cb_t *server_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    dlq_createSQue(&server_cb->groups.groupQ);
    server_cb->groups.cur_group = nullptr;
}

void free_group_list(server_cb_t *server_cb) {
    QMX_VOID_IF_MISSING(!server_cb);
    // The pointers are cleared while the groups still exist. The walk needs the saved-session
    // list, so this has to run before that list is torn down.
    for (auto *cfg = first_session_cfg(server_cb); cfg; cfg = next_session_cfg(cfg)) {
        cfg->group = nullptr;
    }
    while (auto *group = dlq_dequeRec<group_cfg_t>(&server_cb->groups.groupQ)) {
        free_group(group);
    }
    server_cb->groups.cur_group = nullptr;
}

group_cfg_t *find_group_cfg_in_list(dlq_hdr_t *groupQ, const xmlChar *name) {
    QMX_RET_IF_MISSING(!groupQ, nullptr);
    // A missing name is an ordinary "not found" here, which lets do_group_delete pass its name on
    // unchecked.
    if (!name) {
        return nullptr;
    }
    for (auto *group = dlq_firstRec<group_cfg_t>(groupQ); group; group = dlq_nextRec(group)) {
        if (xml_strcmp(group->name, name) == 0) {
            return group;
        }
    }
    return nullptr;
}

group_cfg_t *find_group_cfg(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb, nullptr);
    return find_group_cfg_in_list(&server_cb->groups.groupQ, name);
}

// The record stays the group's and is valid until the member is removed or the group is freed.
group_member_t *find_group_member(group_cfg_t *group, const xmlChar *name) {
    QMX_RET_IF_MISSING(!group, nullptr);
    if (!name) {
        return nullptr;
    }
    for (auto *member = dlq_firstRec<group_member_t>(&group->memberQ); member; member = dlq_nextRec(member)) {
        if (xml_strcmp(member->name, name) == 0) {
            return member;
        }
    }
    return nullptr;
}

// Searches the member queues, not the saved session's group field, so it also finds a member that
// was queued before its session was saved. For a session in two groups it returns the earlier one
// in the list, while the session's field may name the later.
group_cfg_t *find_group_for_this_session(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb, nullptr);
    for (auto *group = dlq_firstRec<group_cfg_t>(&server_cb->groups.groupQ); group;
         group = dlq_nextRec(group)) {
        if (find_group_member(group, name)) {
            return group;
        }
    }
    return nullptr;
}

// Duplicates are not looked for here; both commands that add members run check_group_add_session
// first.
status_t group_add_a_session(server_cb_t *server_cb, group_cfg_t *group, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb || !group || !name, ERR_INT_NULL_PTR);
    auto *member = static_cast<group_member_t *>(qmx_mem_zalloc(sizeof(group_member_t)));
    // The group is still untouched at this point, so running out of memory leaves no half-filled
    // member in the queue and no changed count.
    if (!member || !(member->name = xml_strdup(name))) {
        qmx_mem_free(member);
        return ERR_INT_MALLOC_FAILED;
    }
    dlq_enque(&member->qhdr, &group->memberQ);
    // A session that belonged to another group now points at this one, though it stays in the
    // other group's queue. A member without a saved session is queued but not counted, so
    // get_group_state does not expect it to connect.
    if (session_cfg_t *cfg = find_session_cfg(server_cb, name)) {
        cfg->group = group;
        ++group->number_of_sessions;
    }
    return NO_ERR;
}

// Members without a record are passed over. With members a, b and c where b has no record, the
// group is active when a and c are connected, and not active as soon as one of them is down. If
// none has a record, any stays false and the answer is FALSE.
boolean group_is_active(server_cb_t *server_cb, group_cfg_t *group) {
    QMX_RET_IF_MISSING(!server_cb || !group, FALSE);
    bool any = false;
    for (auto *member = dlq_firstRec<group_member_t>(&group->memberQ); member; member = dlq_nextRec(member)) {
        if (const session_cb_t *session_cb = member_record(server_cb, member)) {
            if (!session_cb_connected(session_cb)) {
                return FALSE;
            }
            any = true;
        }
    }
    return any ? TRUE : FALSE;
}

// Recounts the connected members on each call and, besides storing the count, clears the
// connecting flag for results 0 and 2 but keeps it for 1; callers that test connecting afterwards
// depend on this. With number_of_sessions at 3, no connected member gives 0, one or two give 1,
// and three give 2.
uint32_t get_group_state(server_cb_t *server_cb, group_cfg_t *group) {
    QMX_RET_IF_MISSING(!server_cb || !group, 0);
    uint32_t count = 0;
    for (auto *member = dlq_firstRec<group_member_t>(&group->memberQ); member; member = dlq_nextRec(member)) {
        const session_cb_t *session_cb = member_record(server_cb, member);
        count += session_cb && session_cb_connected(session_cb) ? 1 : 0;
    }
    group->connected_cnt = count;
    // Zero is tested first because a group without counted sessions would otherwise match
    // number_of_sessions and pass as fully connected.
    if (count == 0) {
        group->connecting = 0;
        return 0;
    }
    if (count != group->number_of_sessions) {
        return 1;
    }
    group->connecting = 0;
    return 2;
}

status_t check_session_cfg_delete(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb || !name, ERR_INT_NULL_PTR);
    log_debug3("\ncheck_session_cfg_delete %s \n", to_char(name));
    group_cfg_t *group = find_group_for_this_session(server_cb, name);
    if (!group) {
        return NO_ERR;
    }
    // A group with one member down is not active in this sense, so the decision then rests on
    // missing_ok alone.
    if (group_is_active(server_cb, group)) {
        log_error("\nError: session %s is configured in group %s \n", to_char(name), to_char(group->name));
        return ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE;
    }
    return group->missing_ok ? NO_ERR : ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE;
}

status_t check_session_connect_in_group(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb || !name, ERR_INT_NULL_PTR);
    const session_cfg_t *cfg = known_session(server_cb, name);
    if (!cfg) {
        return ERR_INVALID_VALUE;
    }
    const group_cfg_t *group = cfg->group;
    // A group of one passes because starting its session alone amounts to connecting the group.
    // Otherwise both flags are needed: a member of a group of two with missing_connect_ok set but
    // lost_ok off is refused.
    if (!group || (group->missing_connect_ok && group->lost_ok) || dlq_count(&group->memberQ) == 1) {
        return NO_ERR;
    }
    log_error("\nError: The session %s is in the group %s.", to_char(name), to_char(group->name));
    log_error("\nError: Use group connect command for this session.");
    return ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE;
}

status_t check_session_in_group(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb || !name, ERR_INT_NULL_PTR);
    const session_cfg_t *cfg = known_session(server_cb, name);
    if (!cfg) {
        return ERR_INVALID_VALUE;
    }
    // No flag or group size makes an exception here, unlike in check_session_connect_in_group.
    if (cfg->group) {
        log_error("\nError: Session %s is in the group %s.", to_char(name), to_char(cfg->group->name));
        return ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE;
    }
    return NO_ERR;
}

status_t check_group_command(server_cb_t *server_cb, const xmlChar *line, session_cb_t *session_cb) {
    QMX_RET_IF_MISSING(!server_cb || !line, ERR_INT_NULL_PTR);
    if (!session_cb || !session_cb->session_cfg) {
        return ERR_INVALID_VALUE;
    }
    const group_cfg_t *group = session_cb->session_cfg->group;
    if (!group) {
        return NO_ERR;
    }
    const std::string_view command(to_char(line));
    // Only the start of the line is compared, so the command has to come first without leading
    // spaces, and it is refused whatever arguments follow it.
    if (command.starts_with("close-session") || command.starts_with("get-locks")) {
        log_error("\nError: The session %s is in  group %s.", to_char(session_cb->session_cfg->name),
                  to_char(group->name));
        log_error("\nError: The command is not supported in group");
        return ERR_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE;
    }
    return NO_ERR;
}

session_cb_t *find_group_session_cb(server_cb_t *server_cb, group_cfg_t *group) {
    QMX_RET_IF_MISSING(!server_cb || !group, nullptr);
    for (auto *member = dlq_firstRec<group_member_t>(&group->memberQ); member; member = dlq_nextRec(member)) {
        // The caller makes it current and expects it connected.
        if (session_cb_t *session_cb = member_record(server_cb, member);
            session_cb && session_cb_connected(session_cb)) {
            return session_cb;
        }
    }
    return nullptr;
}

status_t set_session_group(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !name, ERR_INT_NULL_PTR);
    group_cfg_t *group = find_group_cfg(server_cb, name);
    if (!group) {
        log_error("\nError: group '%s' not found", to_char(name));
        return ERR_NOT_FOUND;
    }
    // Only the two pointers change: no member is queued and number_of_sessions stays as it is. A
    // record without a saved session leaves both pointers alone and still returns NO_ERR.
    if (session_cb->session_cfg) {
        session_cb->session_cfg->group = group;
        server_cb->groups.cur_group = group;
    }
    return NO_ERR;
}

// The saved session's group field is left as it is; remove_action clears it after this call.
void free_session_from_group(group_cfg_t *group, const xmlChar *name) {
    QMX_VOID_IF_MISSING(!group);
    group_member_t *member = find_group_member(group, name);
    if (!member) {
        return;
    }
    dlq_remove(&member->qhdr);
    free_member(member);
    // The test keeps the unsigned count from wrapping from 0 to 4294967295.
    if (group->number_of_sessions) {
        --group->number_of_sessions;
    }
}

status_t check_group_add_session(server_cb_t *server_cb, group_cfg_t *group, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb || !group, ERR_INT_NULL_PTR);
    if (!name) {
        return ERR_MISSING_INDEX_COMPONENT;
    }
    if (!find_session_cfg(server_cb, name)) {
        log_error("\nError: session %s is not configured in saved list \n", to_char(name));
        return ERR_MISSING_INDEX_COMPONENT;
    }
    // A name repeated in one command line is caught here too, because its first occurrence is
    // already a member by then.
    if (find_group_member(group, name)) {
        log_info("\nsession is already in this group %s/%s \n", to_char(group->name), to_char(name));
        return ERR_DUPLICATE_ENTRY;
    }
    // Being in another group does not prevent the add and only earns a debug line, so the search
    // through the other groups is skipped at lower log levels.
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG) {
        for (auto *other = dlq_firstRec<group_cfg_t>(&server_cb->groups.groupQ); other;
             other = dlq_nextRec(other)) {
            if (other != group && find_group_member(other, name)) {
                log_debug("\nsession %s is in the group %s", to_char(name), to_char(other->name));
            }
        }
    }
    return NO_ERR;
}

// With members a, b and c and only a connected, one call passes over a, starts b and returns.
// Calls made while b is starting return without doing more, and the first call after b is
// connected starts c.
status_t connect_group(server_cb_t *server_cb, group_cfg_t *group) {
    QMX_RET_IF_MISSING(!server_cb || !group, ERR_INT_NULL_PTR);
    log_debug3("\nconnect_group for %s \n", to_char(group->name));
    server_cb->groups.cur_group = group;
    for (auto *member = dlq_firstRec<group_member_t>(&group->memberQ); member; member = dlq_nextRec(member)) {
        session_cfg_t *cfg = find_session_cfg(server_cb, member->name);
        if (!cfg) {
            continue;
        }
        // The session may have been saved after it was added to the group, or may last have
        // belonged to another group, so the pointer is set again here.
        cfg->group = group;
        const session_cb_t *session_cb = find_session_cb(server_cb, member->name);
        // A record that is connected but still starting is not finished; it goes on to the wait
        // below.
        if (session_cb && session_cb_connected(session_cb) && !session_cb_starting(session_cb)) {
            continue;
        }
        // Both marks are set before the start is tried, so a start that fails is tried again by
        // the next continue_group_connect.
        group->connecting = 1;
        connect_pending = true;
        // A member whose handshake is under way is waited for; starting it again would open a
        // second connection for the same record.
        if (session_cb && session_cb_starting(session_cb)) {
            return NO_ERR;
        }
        return start_named_session(server_cb, member->name);
    }
    return NO_ERR;
}

status_t continue_group_connect(server_cb_t *server_cb) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    auto *group = static_cast<group_cfg_t *>(server_cb->groups.cur_group);
    // With no current group, or with its connecting flag switched off, the sequence ends here and
    // the state pass is told there is nothing left to start.
    if (!group || !group->connecting) {
        connect_pending = false;
        return NO_ERR;
    }
    if (get_group_state(server_cb, group) < 2) {
        // get_group_state has just cleared the flag if no member is connected yet, as happens
        // while the first one is still starting. Setting it again keeps the sequence going.
        group->connecting = 1;
        return connect_group(server_cb, group);
    }
    group->connecting = 0;
    connect_pending = false;
    return NO_ERR;
}

// Only a hint that work may remain; continue_group_connect looks at the group itself and decides.
bool group_connect_pending(void) {
    return connect_pending.load();
}

group_cfg_t *set_current_group_connecting(server_cb_t *server_cb, boolean flag) {
    QMX_RET_IF_MISSING(!server_cb, nullptr);
    auto *group = static_cast<group_cfg_t *>(server_cb->groups.cur_group);
    if (group) {
        group->connecting = flag ? 1 : 0;
    }
    return group;
}

// Only the value 1 counts in; any other value counts out and stops at zero so that the unsigned
// count cannot wrap. The result is a running figure that the next get_group_state replaces with a
// fresh count.
status_t update_group_session_count(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t connected) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    if (!session_cb || !session_cb->session_cfg) {
        return ERR_INVALID_VALUE;
    }
    if (group_cfg_t *group = session_cb->session_cfg->group) {
        if (connected == 1) {
            ++group->connected_cnt;
        } else if (group->connected_cnt) {
            --group->connected_cnt;
        }
    }
    return NO_ERR;
}

status_t do_group_delete(server_cb_t *server_cb, const xmlChar *name) {
    QMX_RET_IF_MISSING(!server_cb, ERR_INT_NULL_PTR);
    group_cfg_t *group = find_group_cfg(server_cb, name);
    if (!group) {
        log_debug3("\nError: The group does not exist. %s \n", name ? to_char(name) : "");
        return ERR_NOT_FOUND;
    }
    if (log_get_debug_level() >= LOG_DEBUG_DEBUG3) {
        log_debug3("\ndo_group_delete for %s \n", to_char(name));
        show_group(server_cb, group, HELP_MODE_FULL);
    }
    // One connected member is enough to refuse, since a partly connected group has state 1.
    if (get_group_state(server_cb, group) != 0) {
        log_error("\nError: cannot delete group '%s' because it is active", to_char(name));
        return ERR_OPERATION_FAILED;
    }
    for (auto *member = dlq_firstRec<group_member_t>(&group->memberQ); member; member = dlq_nextRec(member)) {
        // The pointers must go before the group is freed. A member whose session now points at
        // another group keeps that pointer, hence the comparison.
        if (session_cfg_t *cfg = find_session_cfg(server_cb, member->name); cfg && cfg->group == group) {
            cfg->group = nullptr;
        }
    }
    if (server_cb->groups.cur_group == group) {
        server_cb->groups.cur_group = nullptr;
    }
    dlq_remove(&group->qhdr);
    free_group(group);
    if (dlq_isEmpty(&server_cb->groups.groupQ)) {
        server_cb->groups.cur_group = nullptr;
    }
    return NO_ERR;
}

void show_group(server_cb_t *server_cb, group_cfg_t *group, help_mode_t mode) {
    QMX_VOID_IF_MISSING(!server_cb || !group);
    static constexpr const char *STATES[] = {"\n   This group is not connected.",
                                             "\n   This group is partially connected.",
                                             "\n   This group is fully connected."};
    // Runs before anything is printed, so the connected_cnt shown in full mode is the one just
    // counted.
    const uint32_t state = get_group_state(server_cb, group);
    log_info("\nGroup '%s'", to_char(group->name));
    log_info_append("%s", STATES[state < 3 ? state : 0]);
    const auto flag = [](boolean value) { return value ? "true" : "false"; };
    if (mode == HELP_MODE_FULL) {
        log_info_append(
            "\n   missing-ok: %s\n   missing-connect-ok: %s\n   lost-ok: %s\n   reconnect-interval: %u"
            "\n   reconnect-tries: %u\n   connected_cnt: %u\n   number_of_sessions: %u",
            flag(group->missing_ok), flag(group->missing_connect_ok), flag(group->lost_ok),
            group->reconnect_interval, group->reconnect_tries, group->connected_cnt,
            group->number_of_sessions);
    }
    // Normal mode passes both tests: it skips the settings above but still lists the members
    // below.
    if (mode == HELP_MODE_BRIEF) {
        return;
    }
    for (auto *member = dlq_firstRec<group_member_t>(&group->memberQ); member; member = dlq_nextRec(member)) {
        // A member whose saved session is gone is left out of the listing, although it stays in
        // the queue.
        if (find_session_cfg(server_cb, member->name)) {
            const session_cb_t *session_cb = find_session_cb(server_cb, member->name);
            log_info_append("\n   Session '%s' connected:%s", to_char(member->name),
                            flag(session_cb && session_cb_connected(session_cb)));
        }
    }
}
