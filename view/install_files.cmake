# Copies the sample files into the application directory, run at every build:
#   cmake -DSOURCE_DIR=<view dir> -DAPP_DIR=<application dir> -P install_files.cmake
# Pages and scripts are refreshed. Settings and profile files (everything under Resources/,
# and the pages' XML files) are user data once installed: they are copied only where absent,
# so a rebuild keeps what the user changed.
if(NOT SOURCE_DIR OR NOT APP_DIR)
    message(FATAL_ERROR "install_files.cmake needs SOURCE_DIR and APP_DIR")
endif()

function(install_tree from to)
    file(GLOB_RECURSE files RELATIVE ${from} ${from}/*)
    foreach(file ${files})
        set(target ${to}/${file})
        get_filename_component(dir ${target} DIRECTORY)
        file(MAKE_DIRECTORY ${dir})
        if(to MATCHES "/Resources$" OR file MATCHES "\\.xml$")
            if(NOT EXISTS ${target})
                file(COPY_FILE ${from}/${file} ${target})
            endif()
        else()
            file(COPY_FILE ${from}/${file} ${target} ONLY_IF_DIFFERENT)
        endif()
    endforeach()
endfunction()

install_tree(${SOURCE_DIR}/pages ${APP_DIR}/view)
install_tree(${SOURCE_DIR}/Resources ${APP_DIR}/Resources)
