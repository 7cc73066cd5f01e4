// How the body goes out, which the header declares and the body section
// makes.
#pragma once

// As it is (no body, or short-line ASCII), or quoted-printable in `charset`.
enum class text_form { as_it_is, quoted_printable };

struct body_form {
    text_form form;
    const char* charset;       // of a quoted-printable body
};
