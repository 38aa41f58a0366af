target_sources(vorex_core PRIVATE
  stereo_create_verts.cpp
  stereo_build_Cn_Cs_matrix.cpp
  stereo_build_Cn_Cs_matrix_check.cpp
  stereo_print_vert.cpp
  stereo_print_verts.cpp
)
