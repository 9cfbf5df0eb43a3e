// A POSIX access list of libacl, freed at the end of a scope.
#pragma once

#include <sys/acl.h>

namespace ferrix {

struct TAcl {
    acl_t Acl;
    explicit TAcl(acl_t acl) : Acl(acl) {}
    ~TAcl()
    {
        if (Acl != nullptr)
            acl_free(Acl);
    }
    TAcl(const TAcl&) = delete;
    TAcl& operator=(const TAcl&) = delete;
};

}  // namespace ferrix
