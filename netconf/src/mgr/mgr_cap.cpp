/*
 * Keeps one capability set in two forms, a list and an XML value, built and freed as a pair so
 * that they stay in step. The getters lend the pointers without giving up ownership, and return
 * NULL before the first successful init and after clean-up.
 */
#include "mgr_cap.h"

#include "cap_val.h"
#include "val.h"
#include "xml_val.h"
#include "xmlns.h"

namespace {

cap_list_t *mgr_caps;
val_value_t *mgr_capsval;

}  // namespace

status_t mgr_caps_init(void) {
    cap_list_t *caps = cap_new_caplist();
    val_value_t *capsval =
        xml_val_new_struct(reinterpret_cast<const xmlChar *>("capabilities"), xmlns_nc_id());
    status_t res = (caps == nullptr || capsval == nullptr) ? ERR_INT_MALLOC_FAILED : NO_ERR;
    if (res == NO_ERR) {
        res = cap_set_std(caps, CAP_STDID_V1);
    }
    if (res == NO_ERR) {
        res = cap_add_stdval(capsval, CAP_STDID_V1, FALSE);
    }
    if (res != NO_ERR) {
        cap_free_caplist(caps);
        val_free_value(capsval);
        return res;
    }
    // Runs only once the new pair is complete, so a failed rebuild leaves the old one usable.
    // Pointers fetched earlier dangle from here on.
    mgr_caps_cleanup();
    mgr_caps = caps;
    mgr_capsval = capsval;
    return NO_ERR;
}

void mgr_caps_cleanup(void) {
    val_free_value(mgr_capsval);
    mgr_capsval = nullptr;
    cap_free_caplist(mgr_caps);
    mgr_caps = nullptr;
}

cap_list_t *mgr_caps_get_caplist(void) {
    return mgr_caps;
}

val_value_t *mgr_caps_get_capsval(void) {
    return mgr_capsval;
}
