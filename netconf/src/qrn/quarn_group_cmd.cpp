/*
 * Carries out the group command and sends one request to the connected members of a group.
 * do_group parses the command line into a value set, runs the one action its parameters select,
 * and frees the set afterwards; the actions change the group records and take session names from
 * the set's session leaf-list. send_group_request walks the members of a session's group and gives
 * each connected one its own clone of the request, with quarn_reply handling each reply
 * separately.
 */
#include "quarn_group_cmd.h"

#include "log.h"
#include "mgr.h"
#include "mgr_rpc.h"
#include "mgr_ses.h"
#include "obj.h"
#include "obj_access.h"
#include "obj_module.h"
#include "obj_search.h"
#include "profile_value.h"
#include "qmx_settings.h"
#include "quarn_group.h"
#include "quarn_parse.h"
#include "quarn_reply.h"
#include "server_cb.h"
#include "session_cb.h"
#include "session_cfg.h"
#include "typ_base.h"
#include "val.h"
#include "val_clone.h"
#include "xml_util.h"

namespace {

// One member's copy of the request, inside the generic container the manager writes the
// children of.
status_t send_to_member(session_cb_t *member, ses_scb_t *scb, obj_template_t *rpc, const val_value_t *reqdata,
                        boolean close) {
    // Each member needs its own tree, because the clone becomes part of that member's request
    // while the original is still needed for the members after it.
    val_value_t *copy = val_clone(reqdata);
    if (!copy) {
        log_error("\nError: malloc failed");
        return ERR_INT_MALLOC_FAILED;
    }
    val_value_t *wrapper = val_new_value();
    mgr_rpc_req_t *req = wrapper ? mgr_rpc_new_request(scb) : nullptr;
    // The clone is not yet a child of the wrapper, so the two are freed separately. A failed
    // wrapper ends up here as well, since no request is made without one.
    if (!req) {
        val_free_value(wrapper);
        val_free_value(copy);
        return ERR_INT_MALLOC_FAILED;
    }
    val_init_from_template(wrapper, qmx_get_gen_struct());
    // From here the clone hangs under the wrapper and the wrapper under the request, so a failed
    // send has only the request to deal with.
    val_add_child(copy, wrapper);
    req->rpc = rpc;
    req->data = wrapper;
    req->timeout = member->session_vars.timeout;
    req->trace_id = get_next_request_id();
    req->output_obj = obj_find_child(rpc, obj_get_mod_name(rpc), to_xml("output"));
    const status_t res = mgr_rpc_send_request(scb, req, quarn_reply);
    if (res != NO_ERR) {
        // A request that reached the queue belongs to it.
        auto *mscb = static_cast<mgr_scb_t *>(scb->mgrcb);
        // Comparing the pointer, not just finding the id, makes sure that it is this very request
        // that is queued. Freeing a queued one here would leave the queue with a dangling entry.
        if (mgr_rpc_find_request(mscb, req->msg_id) != req) {
            mgr_rpc_free_request(req);
        }
        return res;
    }
    // Reached only after a successful send, so a member whose send failed keeps its earlier state
    // and timeout mark.
    member->timed_out = FALSE;
    session_cb_set_state(member, close ? MGR_IO_ST_CONN_CLOSEWAIT : MGR_IO_ST_CONN_RPYWAIT);
    session_cb_write_ready(member);
    return NO_ERR;
}

const xmlChar *param(const val_value_t *valset, const char *name) {
    return profile_param_str(valset, name);
}

// Unlike the profile commands, a group listing without a mode is the full one.
help_mode_t listing_mode(const val_value_t *valset) {
    // Brief wins when both brief and normal are given.
    if (profile_param(valset, "brief")) {
        return HELP_MODE_BRIEF;
    }
    return profile_param(valset, "normal") ? HELP_MODE_NORMAL : HELP_MODE_FULL;
}

// Each value of the session leaf-list, in line order.
template <typename Fn>
void for_each_session(const val_value_t *valset, Fn fn) {
    for (const val_value_t *session = val_find_child(valset, nullptr, to_xml("session")); session;
         session = val_next_child_same(session)) {
        // Values with a parse error, of another type or without a string are passed over silently,
        // so fn can rely on a non-null name. The walk cannot be stopped from inside, which is why
        // callbacks that may fail test their own status first.
        if (session->res == NO_ERR && typ_is_string(session->btyp) && session->v.str) {
            fn(session->v.str);
        }
    }
}

// Shows only that the parameter is present; its values may still all be unusable.
bool has_sessions(const val_value_t *valset) {
    return val_find_child(valset, nullptr, to_xml("session")) != nullptr;
}

status_t missing_sessions() {
    log_error("\nError: Session parameter must also be present.\n");
    return ERR_MISSING_INDEX_COMPONENT;
}

status_t add_action(server_cb_t *server_cb, const val_value_t *valset, const xmlChar *name) {
    if (!has_sessions(valset)) {
        return missing_sessions();
    }
    log_debug3("\ndo_group_add_session for %s \n", to_char(name));
    group_cfg_t *group = find_group_cfg(server_cb, name);
    if (!group) {
        log_info("\ngroup %s is not configured \n", to_char(name));
        log_error_append("\n   Use the 'group create %s' command instead.\n", to_char(name));
        return ERR_NOT_FOUND;
    }
    // Refused only while every member that has a record is connected; a group with one of them
    // down still takes new members.
    if (group_is_active(server_cb, group)) {
        log_error("\nError: cannot add to the group '%s' because it is active", to_char(name));
        return ERR_RESOURCE_IN_USE;
    }
    status_t res = NO_ERR;
    for_each_session(valset, [&](const xmlChar *session) {
        // A name that fails the check is skipped without changing res. For the sessions a, a and
        // x, where x is not saved, a is added once and the command still returns NO_ERR. Only a
        // failed add ends the adding.
        if (res == NO_ERR && check_group_add_session(server_cb, group, session) == NO_ERR) {
            res = group_add_a_session(server_cb, group, session);
        }
    });
    return res;
}

status_t connect_action(server_cb_t *server_cb, const val_value_t *valset, const xmlChar *name) {
    group_cfg_t *group = find_group_cfg(server_cb, name);
    if (!group) {
        log_error("\nError: group '%s' not found", to_char(name));
        return ERR_NOT_FOUND;
    }
    log_debug3("\ncheck_ok_to_connect_group %s \n", to_char(name));
    // The order of the two tests matters, because get_group_state clears connecting for states 0
    // and 2 before the flag is read. Only a partly connected group whose connect is still under
    // way is refused; a fully connected one passes and can be given new settings.
    if (get_group_state(server_cb, group) != 0 && group->connecting) {
        log_error("\nError: not OK to connect to group '%s'", to_char(name));
        return ERR_RESOURCE_IN_USE;
    }
    log_debug3("\ndo_group_connect for %s \n", to_char(name));
    // A parameter that is left out keeps the value from an earlier connect, or the default from
    // group_new.
    if (const val_value_t *leaf = profile_param(valset, "reconnect-interval")) {
        group->reconnect_interval = leaf->v.num.u;
    }
    if (const val_value_t *leaf = profile_param(valset, "reconnect-tries")) {
        group->reconnect_tries = leaf->v.num.u;
    }
    const struct {
        const char *name;
        boolean group_cfg_t::*field;
    } flags[] = {{"lost-ok", &group_cfg_t::lost_ok},
                 {"missing-ok", &group_cfg_t::missing_ok},
                 {"missing-connect-ok", &group_cfg_t::missing_connect_ok}};
    for (const auto &flag : flags) {
        // Presence decides whether a flag changes and the value decides how, so giving false
        // switches a flag off while leaving it out keeps it.
        if (const val_value_t *leaf = profile_param(valset, flag.name)) {
            group->*flag.field = leaf->v.boo;
        }
    }
    // The members that fail to start are tried again on the next passes.
    (void)connect_group(server_cb, group);
    // Success means that the settings were stored and a connect was tried, not that a member is
    // connected.
    return NO_ERR;
}

status_t create_action(server_cb_t *server_cb, const val_value_t *valset, const xmlChar *name) {
    if (!has_sessions(valset)) {
        return missing_sessions();
    }
    log_debug3("\ndo_group_create for %s \n", to_char(name));
    // This check is what keeps names unique; find_group_cfg returns the first match, so a second
    // group of the same name could not be reached.
    if (find_group_cfg(server_cb, name)) {
        log_info("\n group %s already exists. \n", to_char(name));
        log_error_append("\n use command of group add to add to group %s. \n", to_char(name));
        return ERR_ENTRY_EXISTS;
    }
    status_t res = NO_ERR;
    group_cfg_t *group = group_new(name, &res);
    if (!group) {
        return res;
    }
    dlq_enque(&group->qhdr, &server_cb->groups.groupQ);
    for_each_session(valset, [&](const xmlChar *session) {
        if (res != NO_ERR) {
            return;
        }
        // A session named like the group is turned away with a message, and the remaining names
        // are still tried.
        if (xml_strcmp(session, name) == 0) {
            log_error("\nError: session '%s' has the name of its group", to_char(session));
        } else if (check_group_add_session(server_cb, group, session) == NO_ERR) {
            res = group_add_a_session(server_cb, group, session);
        }
    });
    // Either no name passed the checks or the first add ran out of memory. No saved session points
    // at the group in this case, because group_add_a_session sets that pointer only after queueing
    // a member, so the group can be freed directly.
    if (dlq_isEmpty(&group->memberQ)) {
        dlq_remove(&group->qhdr);
        free_group(group);
        if (server_cb->groups.cur_group == group) {
            server_cb->groups.cur_group = nullptr;
        }
    }
    return res;
}

status_t list_action(server_cb_t *server_cb, help_mode_t mode) {
    log_debug3("\ndo_group_list  \n");
    if (dlq_isEmpty(&server_cb->groups.groupQ)) {
        log_info("\nNo groups found\n");
        return NO_ERR;
    }
    for (auto *group = dlq_firstRec<group_cfg_t>(&server_cb->groups.groupQ); group;
         group = dlq_nextRec(group)) {
        show_group(server_cb, group, mode);
    }
    log_info_append("\n");
    return NO_ERR;
}

status_t remove_action(server_cb_t *server_cb, const val_value_t *valset, const xmlChar *name) {
    if (!has_sessions(valset)) {
        return missing_sessions();
    }
    log_debug3("\ndo_group_remove_session for %s \n", to_char(name));
    group_cfg_t *group = find_group_cfg(server_cb, name);
    if (!group) {
        log_info("\ngroup %s is not configured \n", to_char(name));
        return ERR_NOT_FOUND;
    }
    // Taking a member out of an active group needs both flags; with only one of them set the
    // command is refused.
    if (group_is_active(server_cb, group) && !(group->missing_ok && group->lost_ok)) {
        log_error("\nError: cannot remove a session from group '%s' because it is active", to_char(name));
        return ERR_RESOURCE_IN_USE;
    }
    for_each_session(valset, [&](const xmlChar *session) {
        // A name that is not a member, or is repeated in the line, finds nothing to remove and
        // raises no error.
        free_session_from_group(group, session);
        // The pointer is cleared only if it names this group, so a session that has since joined
        // another group stays there.
        if (session_cfg_t *cfg = find_session_cfg(server_cb, session); cfg && cfg->group == group) {
            cfg->group = nullptr;
        }
    });
    return NO_ERR;
}

status_t show_action(server_cb_t *server_cb, const xmlChar *name, help_mode_t mode) {
    log_debug3("\ndo_group_show for %s \n", to_char(name));
    group_cfg_t *group = find_group_cfg(server_cb, name);
    if (!group) {
        // An unknown name yields only the status here; no message is printed.
        return ERR_NOT_FOUND;
    }
    show_group(server_cb, group, mode);
    return NO_ERR;
}

}  // namespace

// Takes over reqdata: past the argument check it is freed on both ways out, so the caller must not
// use it again. session_cb only selects the group and gets its copy in the member walk like the
// others, if it is connected.
status_t send_group_request(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                            val_value_t *reqdata, boolean close) {
    QMX_RET_IF_MISSING(!server_cb || !session_cb || !rpc || !reqdata, ERR_INT_NULL_PTR);
    group_cfg_t *group = session_cb->session_cfg ? session_cb->session_cfg->group : nullptr;
    if (!group) {
        val_free_value(reqdata);
        return ERR_INVALID_VALUE;
    }
    const xmlChar *name = obj_get_name(rpc);
    log_debug3("!!!!!!cmdname!!!!!! '%s'", to_char(name));
    status_t res = NO_ERR;
    // The walk stops at the first failure and returns its status; members before that one have
    // already been sent their copy, and those after it get none.
    for (auto *member = dlq_firstRec<group_member_t>(&group->memberQ); member && res == NO_ERR;
         member = dlq_nextRec(member)) {
        session_cb_t *target =
            find_session_cfg(server_cb, member->name) ? find_session_cb(server_cb, member->name) : nullptr;
        // Members that are down are left out without an error. If none is connected, nothing is
        // sent and the result is NO_ERR.
        if (!target || !session_cb_connected(target)) {
            continue;
        }
        ses_scb_t *scb = target->mgr_sid ? mgr_ses_get_scb(target->mgr_sid) : nullptr;
        if (!scb) {
            // Connected without a manager session: the record and the manager disagree.
            res = ERR_INT_INVALID_VALUE;
            break;
        }
        log_info("\nabout to send <%s>:", to_char(name));
        log_info_append("on Group of '%s' Session of '%s'", to_char(group->name), to_char(member->name));
        res = send_to_member(target, scb, rpc, reqdata, close);
    }
    // The members were given clones, so the original is still owned here.
    val_free_value(reqdata);
    return res;
}

status_t do_group(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc, const xmlChar *line,
                  uint32_t len) {
    QMX_RET_IF_MISSING(!server_cb || !rpc || !line, ERR_INT_NULL_PTR);
    status_t res = NO_ERR;
    // Parsing starts len characters into the line, so len must not be greater than the length of
    // the line.
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    // A missing set with a good status is turned into an error, so that the actions below can
    // count on having a set.
    if (res != NO_ERR || !valset) {
        val_free_value(valset);
        return res != NO_ERR ? res : ERR_MISSING_PARAMETER;
    }
    const help_mode_t mode = listing_mode(valset);
    // The first parameter found in this order wins: with both add and delete given, only add runs.
    // If none of them is present, nothing is done and res stays NO_ERR.
    if (const xmlChar *name = param(valset, "add")) {
        res = add_action(server_cb, valset, name);
    } else if (const xmlChar *name = param(valset, "connect")) {
        res = connect_action(server_cb, valset, name);
    } else if (const xmlChar *name = param(valset, "create")) {
        res = create_action(server_cb, valset, name);
    } else if (const xmlChar *name = param(valset, "delete")) {
        res = do_group_delete(server_cb, name);
    } else if (profile_param(valset, "list")) {
        res = list_action(server_cb, mode);
    } else if (const xmlChar *name = param(valset, "remove")) {
        res = remove_action(server_cb, valset, name);
    } else if (const xmlChar *name = param(valset, "show")) {
        res = show_action(server_cb, name, mode);
    }
    // Freed only now because the actions read their session names and settings from it.
    val_free_value(valset);
    return res;
}
