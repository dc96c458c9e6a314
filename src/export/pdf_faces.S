/* The four DejaVu Sans faces of the PDFs, carried inside the program byte for byte (the build
   gives their files' paths). */
        .section .rodata
        .balign 16
        .globl marvolt_pdf_face_regular
        .globl marvolt_pdf_face_regular_end
        .globl marvolt_pdf_face_bold
        .globl marvolt_pdf_face_bold_end
        .globl marvolt_pdf_face_oblique
        .globl marvolt_pdf_face_oblique_end
        .globl marvolt_pdf_face_bold_oblique
        .globl marvolt_pdf_face_bold_oblique_end
marvolt_pdf_face_regular:
        .incbin MARVOLT_PDF_FACE_REGULAR
marvolt_pdf_face_regular_end:
        .balign 16
marvolt_pdf_face_bold:
        .incbin MARVOLT_PDF_FACE_BOLD
marvolt_pdf_face_bold_end:
        .balign 16
marvolt_pdf_face_oblique:
        .incbin MARVOLT_PDF_FACE_OBLIQUE
marvolt_pdf_face_oblique_end:
        .balign 16
marvolt_pdf_face_bold_oblique:
        .incbin MARVOLT_PDF_FACE_BOLD_OBLIQUE
marvolt_pdf_face_bold_oblique_end:
        .section .note.GNU-stack,"",@progbits
